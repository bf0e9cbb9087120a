// Many peers that cost a stranger nothing, against one core: fresh identities from one address
// and from many, each offering and never answered; an honest device sending meanwhile; a flood
// of device updates during an honest transfer; and the devices the strangers leave behind.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <QDir>
#include <QTemporaryDir>

#include "core_harness.h"
#include "core_log_file.h"
#include "test_files.h"
#include "transfer_manifest.h"
#include "transfer_pair.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::RunningCore;
using Action = pelu_wire::TransferControl;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// What every unknown peer together may hold unanswered: what one peer may hold.
constexpr int kHeldOffers = 32;
// Records of strangers' offers that ended unanswered, kept.
constexpr int kKeptUnanswered = 50;
// Frames other than file data a link may carry in a second.
constexpr int kFramesPerSecond = 2000;

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The receiver b, linked to the honest sender a, and strangers with fresh identities.
class Strangers : public pelu::test::TransferPair {
protected:
    struct Stranger {
        std::unique_ptr<RawPeer> peer;
        std::string address;
        int refused = 0;
    };

    // Links `perAddress` fresh identities from each address (127.0.0.x).
    void link(const std::vector<std::string>& addresses, int perAddress)
    {
        for (const std::string& address : addresses) {
            for (int i = 0; i < perAddress; ++i) {
                Stranger s{std::make_unique<RawPeer>(), address};
                ASSERT_TRUE(s.peer->bindTo(QString::fromStdString(address)));
                ASSERT_TRUE(s.peer->link(b->port())) << address;
                strangers.push_back(std::move(s));
            }
        }
    }

    // Each stranger offers once; waits until every offer is listed or refused. The offers refused.
    int offerFromEach(int files, uint64_t wireId = 1)
    {
        const size_t from = b->host.eventCount();
        for (Stranger& s : strangers)
            s.peer->sendFrame(pelu::test::folderOffer(wireId, files));
        int refused = 0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline && listed(from) + size_t(refused) < strangers.size())
            refused += readRefusals();
        EXPECT_GE(listed(from) + size_t(refused), strangers.size()) << "offers neither listed nor refused";
        return refused;
    }

    // REFUSE frames that reached the strangers since the last look (their links kept alive).
    int readRefusals()
    {
        pelu_wire::Frame heartbeat;
        heartbeat.mutable_heartbeat()->set_sequence(1);
        int n = 0;
        for (Stranger& s : strangers) {
            s.peer->sendFrame(heartbeat);
            while (s.peer->waitFrame(
                [](const auto& f) { return f.has_control() && f.control().action() == Action::REFUSE; }, 20)) {
                ++s.refused;
                ++n;
            }
        }
        return n;
    }

    size_t listed(size_t from) const
    {
        size_t n = 0;
        const auto events = b->host.events();
        for (size_t i = from; i < events.size(); ++i)
            n += events[i].has_newreceivedrecord() ? 1 : 0;
        return n;
    }

    // Pending received records by sender.
    std::map<std::string, int> pendingBySender()
    {
        std::map<std::string, int> pending;
        for (const auto& e : b->host.events()) {
            if (!e.has_newreceivedrecord())
                continue;
            const ReceiveRecord r = receivedRecord(e.newreceivedrecord().transferid());
            if (r.status() == TRANSFER_STATUS_PENDING)
                ++pending[r.senderdeviceid()];
        }
        return pending;
    }

    int pendingFromStrangers()
    {
        int n = 0;
        for (const auto& [sender, offers] : pendingBySender())
            n += sender == idA ? 0 : offers;
        return n;
    }

    // a sends a file of this many bytes; b accepts it. The sent record's id, or 0.
    uint64_t sendAccepted(qint64 bytes, const QString& name)
    {
        pelu::test::writeFile(source.filePath(name), QByteArray(bytes, 'h'));
        const auto sent = send({source.filePath(name)});
        EXPECT_EQ(a->code(sent), core2host::OK) << sent.metadata().errinfo();
        // The honest offer may wait behind strangers' offers under check.
        uint64_t received = 0;
        pollUntil(
            [&] {
                for (const auto& e : b->host.events())
                    if (e.has_newreceivedrecord() &&
                        receivedRecord(e.newreceivedrecord().transferid()).senderdeviceid() == idA &&
                        e.newreceivedrecord().transferid() > lastHonest)
                        received = e.newreceivedrecord().transferid();
                return received != 0;
            },
            60s);
        if (received == 0) {
            ADD_FAILURE() << "the honest offer was not listed";
            return 0;
        }
        lastHonest = received;
        EXPECT_EQ(receivedRecord(received).status(), TRANSFER_STATUS_PENDING);
        const auto answer = acceptAnswer(received);
        EXPECT_EQ(b->code(answer), core2host::OK) << answer.metadata().errinfo();
        return sent.sendfile().transferid();
    }

    std::string receiverLog() const { return pelu::test::readCoreLog(homeB.path()); }

    // Every received record b lists, newest first.
    std::vector<ReceiveRecord> receivedRecords()
    {
        std::vector<ReceiveRecord> all;
        for (uint64_t cursor = 0;;) {
            const auto page = b->call([&](auto& q) {
                                   auto* r = q.mutable_pagepullreceiverecords();
                                   r->set_cursor(cursor);
                                   r->set_pagesize(200);
                               }).pagepullreceiverecords();
            all.insert(all.end(), page.receiverecords().begin(), page.receiverecords().end());
            if (!page.hasmore() || page.receiverecords().empty())
                return all;
            cursor = page.nextcursor();
        }
    }

    // The bytes of b's database and its log.
    qint64 databaseBytes() const
    {
        qint64 bytes = 0;
        for (const QFileInfo& f : QDir(homeB.path() + QStringLiteral("/db"))
                                      .entryInfoList({QStringLiteral("pelucore.db*")}, QDir::Files | QDir::Hidden))
            bytes += f.size();
        return bytes;
    }

    // Rows of b's database that the query counts.
    int64_t countRows(const std::string& query) const
    {
        sqlite3* db = nullptr;
        int64_t n = -1;
        if (sqlite3_open_v2(QFile::encodeName(homeB.path() + QStringLiteral("/db/pelucore.db")).constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 30000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }

    std::vector<Stranger> strangers;
    uint64_t lastHonest = 0;
};

// ---- unanswered offers of many identities ----

struct FloodCase {
    const char* name;
    std::vector<std::string> addresses;
    int identitiesEach;
    int filesEach;
    int held;          // offers left unanswered in the end
    const char* bound; // named in the refusals' log line, when offers are refused before their check
};

class StrangerFlood : public Strangers, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(StrangerFlood, AllUnknownPeersTogetherHoldWhatOnePeerMay)
{
    const FloodCase& c = GetParam();
    link(c.addresses, c.identitiesEach);
    if (HasFatalFailure())
        return;
    const int offers = int(strangers.size());
    const auto offering = std::chrono::steady_clock::now();
    const int refused = offerFromEach(c.filesEach);
    const auto offered = std::chrono::steady_clock::now() - offering;
    // Past the bound an offer is refused, or an older one of a heavier address is dropped.
    pollUntil([&] { return pendingFromStrangers() <= c.held; });
    EXPECT_EQ(pendingFromStrangers(), c.held);
    auto told = [&] {
        int n = 0;
        for (const Stranger& s : strangers)
            n += s.refused;
        return n;
    };
    pollUntil([&] { return readRefusals() >= 0 && told() >= offers - c.held; }, 10s);
    EXPECT_EQ(told(), offers - c.held) << "every offer not held is refused to its sender";
    // Each address keeps a share.
    std::map<std::string, int> byAddress;
    const auto pending = pendingBySender();
    for (const Stranger& s : strangers)
        if (const auto it = pending.find(s.peer->peerId().toStdString()); it != pending.end())
            byAddress[s.address] += it->second;
    EXPECT_EQ(byAddress.size(), c.addresses.size());

    const std::string logged = receiverLog();
    if (c.bound) {
        const std::string line = " at " + c.addresses.front() + " refused: " + c.bound;
        EXPECT_NE(logged.find(line), std::string::npos) << line;
        // Refusals from one address are one line a second, not one per offer (however long the
        // offers took to come in).
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(offered).count();
        EXPECT_LE(count(logged, " at " + c.addresses.front() + " refused: "), size_t(1 + seconds))
            << refused << " refused in " << std::chrono::duration_cast<std::chrono::milliseconds>(offered).count()
            << " ms";
    }
    // The links stay up: strangers are refused offers, not cut off.
    for (const Stranger& s : strangers)
        EXPECT_TRUE(s.peer->isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    , StrangerFlood,
    ::testing::Values(
        FloodCase{"fresh_identities_one_address",
                  {"127.0.0.2"},
                  40,
                  3,
                  kHeldOffers,
                  "32 unanswered offers from devices not accepted from before already (32 from 127.0.0.2)"},
        // Two of the largest offer there is fill what all of them may hold.
        FloodCase{"largest_offers_one_address",
                  {"127.0.0.2"},
                  4,
                  int(pelu::core::kMaxOfferEntries) - 2,
                  2,
                  "more than 200000 files and folders in unanswered offers from devices not accepted from before"},
        FloodCase{"many_addresses", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, 12, 3, kHeldOffers, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- an honest device meanwhile ----

struct HonestCase {
    const char* name;
    bool acceptedBefore;
};

class HonestDuringFlood : public Strangers, public ::testing::WithParamInterface<HonestCase> {};

TEST_P(HonestDuringFlood, OffersAndCompletesWhileStrangersHoldAllTheyMay)
{
    if (GetParam().acceptedBefore) {
        const uint64_t first = sendAccepted(1000, QStringLiteral("first.bin"));
        ASSERT_TRUE(waitStatus(*a, true, first, TRANSFER_STATUS_COMPLETED));
    }
    link({"127.0.0.2", "127.0.0.3"}, 24);
    if (HasFatalFailure())
        return;
    offerFromEach(3);
    ASSERT_EQ(pendingFromStrangers(), kHeldOffers);

    const uint64_t sent = sendAccepted(8 * 1000 * 1000, QStringLiteral("honest.bin"));
    ASSERT_NE(sent, 0u);
    // The strangers go on offering while the honest transfer runs.
    offerFromEach(3, 2);
    EXPECT_TRUE(waitStatus(*a, true, sent, TRANSFER_STATUS_COMPLETED, 60s));
    EXPECT_EQ(QFileInfo(downloads + QStringLiteral("/honest.bin")).size(), 8 * 1000 * 1000);
    EXPECT_LE(pendingFromStrangers(), kHeldOffers);
}

INSTANTIATE_TEST_SUITE_P(, HonestDuringFlood,
                         ::testing::Values(HonestCase{"unknown_device", false},
                                           HonestCase{"device_accepted_from_before", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- what strangers leave behind ----

// Fresh identities from a few addresses each offer a folder, wait until it is listed and go: only
// the newest records of such offers stay, with their files and folders, the others leave the
// list (the host hears of each as changed, and finds it gone), and the database stops growing.
TEST_F(Strangers, OffersLeftUnansweredAgainAndAgainKeepOnlyTheNewestRecords)
{
    constexpr int kRounds = 2 * kKeptUnanswered + 10;
    constexpr int kMeasuredAt = kKeptUnanswered + 5;
    constexpr int kFiles = 3000;
    const std::vector<std::string> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<uint64_t> listed;
    qint64 bytesPastTheBound = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            RawPeer raw;
            ASSERT_TRUE(raw.bindTo(QString::fromStdString(addresses[size_t(round) % addresses.size()])));
            ASSERT_TRUE(raw.link(b->port())) << "round " << round;
            const size_t from = b->host.eventCount();
            raw.sendFrame(pelu::test::folderOffer(1, kFiles));
            const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 60s, from);
            ASSERT_TRUE(e) << "round " << round << ": the offer was not listed";
            listed.push_back(e->newreceivedrecord().transferid());
        }
        if (round == kMeasuredAt) {
            ASSERT_TRUE(waitStatus(*b, false, listed.back(), TRANSFER_STATUS_FAILED));
            bytesPastTheBound = databaseBytes();
        }
    }
    ASSERT_TRUE(waitStatus(*b, false, listed.back(), TRANSFER_STATUS_FAILED));

    std::vector<uint64_t> kept;
    const auto listStrangers = [&] {
        kept.clear();
        for (const ReceiveRecord& r : receivedRecords())
            if (r.senderdeviceid() != idA)
                kept.push_back(r.transferid());
        std::sort(kept.begin(), kept.end());
        return kept.size();
    };
    EXPECT_TRUE(pollUntil([&] { return listStrangers() <= size_t(kKeptUnanswered); }))
        << kept.size() << " records of strangers listed";
    const std::vector<uint64_t> newest(listed.end() - kKeptUnanswered, listed.end());
    EXPECT_EQ(kept, newest) << "the newest are kept";
    const auto events = b->host.events();
    for (auto it = listed.begin(); it != listed.end() - kKeptUnanswered; ++it) {
        const uint64_t id = *it;
        EXPECT_EQ(b->code(b->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })),
                  core2host::PARAM_ERROR)
            << id;
        // Told as changed when it failed and again when it was removed.
        EXPECT_GE(std::count_if(events.begin(), events.end(),
                                [&](const auto& e) {
                                    return e.has_receivedrecordchanged() &&
                                        !e.receivedrecordchanged().has_runtimeprogress() &&
                                        e.receivedrecordchanged().transferid() == id;
                                }),
                  2)
            << id;
    }
    // Their files and folders went with them.
    EXPECT_EQ(countRows("SELECT count(*) FROM transfer_files"), int64_t(kKeptUnanswered) * kFiles);
    EXPECT_EQ(countRows("SELECT count(*) FROM transfer_dirs"), kKeptUnanswered);
    // Freed pages are used again: the database holds about as much as once the bound was reached.
    EXPECT_LE(databaseBytes(), bytesPastTheBound * 3 / 2)
        << bytesPastTheBound << " bytes after " << kMeasuredAt + 1 << " offers";

    // Offers a run leaves waiting fail at the next start and count as well.
    std::vector<std::unique_ptr<RawPeer>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(waiting.back()->link(b->port()));
        const size_t from = b->host.eventCount();
        waiting.back()->sendFrame(pelu::test::folderOffer(1, kFiles));
        const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 60s, from);
        ASSERT_TRUE(e);
        listed.push_back(e->newreceivedrecord().transferid());
    }
    b.reset();
    b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
    listStrangers();
    EXPECT_EQ(kept, std::vector<uint64_t>(listed.end() - kKeptUnanswered, listed.end()));
    EXPECT_EQ(countRows("SELECT count(*) FROM transfer_files"), int64_t(kKeptUnanswered) * kFiles);
}

// Ten strangers each offer eight media items whose names and media types fill the largest frame,
// and go. Each such text is kept as a file name is, in at most 255 bytes of UTF-8 cut between
// whole characters, so their records grow the receiver's database by little.
TEST_F(Strangers, OversizedMediaFieldsAreKeptWithinANamesBytes)
{
    constexpr int kStrangers = 10;
    constexpr int kItems = 8;
    constexpr size_t kNameBytes = 255;
    // Two fields an item: most of a frame of 8 MiB.
    constexpr size_t kFieldBytes = (7u << 20) / (2 * kItems);
    const std::string twoByteName = [&] {
        std::string n;
        while (n.size() < kFieldBytes)
            n += "\xc3\xa9"; // é
        return n;
    }();
    const std::string type = "image/" + std::string(kFieldBytes, 'x');
    const qint64 before = databaseBytes();
    std::vector<uint64_t> ids;
    for (int s = 0; s < kStrangers; ++s) {
        RawPeer raw;
        ASSERT_TRUE(raw.link(b->port()));
        pelu_wire::Frame frame;
        auto* o = frame.mutable_offer();
        o->set_transferid(1);
        o->set_protocolversion(2);
        for (int i = 0; i < kItems; ++i) {
            auto* f = o->add_files();
            f->set_fileid(uint64_t(i) + 1);
            f->set_path("m" + std::to_string(i) + ".jpg");
            f->set_size(1);
            auto* item = o->add_items();
            item->set_kind(TRANSFER_ITEM_NODE_TYPE_MEDIA);
            item->set_mediakind(TRANSFER_MEDIA_KIND_IMAGE);
            item->set_displayname(twoByteName);
            auto* r = item->add_resources();
            r->set_fileid(f->fileid());
            r->set_role(TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
            r->set_mimetype(type);
        }
        ASSERT_GT(frame.ByteSizeLong(), size_t(7u << 20));
        const size_t from = b->host.eventCount();
        raw.sendFrame(frame);
        const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 60s, from);
        ASSERT_TRUE(e) << "stranger " << s << ": the offer was not listed";
        ids.push_back(e->newreceivedrecord().transferid());
        if (s == 0) {
            const auto items = b->topItems(ids.back());
            ASSERT_EQ(items.size(), size_t(kItems));
            for (const auto& item : items) {
                // Compared, not printed: the texts sent are long.
                EXPECT_TRUE(item.name() == twoByteName.substr(0, kNameBytes - 1))
                    << "a name of " << item.name().size() << " bytes, not cut between whole characters";
                ASSERT_EQ(item.mediaresources_size(), 1);
                EXPECT_TRUE(item.mediaresources(0).mimetype() == type.substr(0, kNameBytes))
                    << "a media type of " << item.mediaresources(0).mimetype().size() << " bytes";
            }
        }
    }
    for (uint64_t id : ids)
        ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_FAILED));
    EXPECT_LE(databaseBytes() - before, qint64(20) << 20);
}

// Strangers on as many addresses as there are unanswered offers to hold, one offer each: a
// device from another address still has its offer listed, and the oldest of theirs gives way.
TEST_F(Strangers, ANewAddressGetsInBesideAFullPoolOfEqualShares)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < kHeldOffers; ++i)
        addresses.push_back("127.0.0." + std::to_string(i + 2));
    link(addresses, 1);
    if (HasFatalFailure())
        return;
    // One after another, so that the first is the oldest.
    std::vector<uint64_t> records;
    for (Stranger& s : strangers) {
        const size_t from = b->host.eventCount();
        s.peer->sendFrame(pelu::test::folderOffer(1, 3));
        const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, from);
        ASSERT_TRUE(e) << s.address;
        records.push_back(e->newreceivedrecord().transferid());
    }
    ASSERT_EQ(pendingFromStrangers(), kHeldOffers);

    RawPeer newcomer;
    ASSERT_TRUE(newcomer.bindTo(QStringLiteral("127.0.0.200")));
    ASSERT_TRUE(newcomer.link(b->port()));
    const size_t from = b->host.eventCount();
    newcomer.sendFrame(pelu::test::folderOffer(1, 3));
    const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, from);
    ASSERT_TRUE(e) << "the offer from a new address is listed";
    EXPECT_EQ(receivedRecord(e->newreceivedrecord().transferid()).senderdeviceid(), newcomer.peerId().toStdString());
    EXPECT_FALSE(newcomer.waitFrame([](const auto& f) { return f.has_control(); }, 500));
    // The oldest offer gave way: its sender is told, its record failed; the others wait on.
    EXPECT_TRUE(strangers.front().peer->waitFrame(
        [](const auto& f) { return f.has_control() && f.control().action() == Action::REFUSE; }, 10000));
    EXPECT_TRUE(waitStatus(*b, false, records.front(), TRANSFER_STATUS_FAILED));
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(receivedRecord(records[i]).status(), TRANSFER_STATUS_PENDING) << i;
    EXPECT_EQ(pendingFromStrangers(), kHeldOffers);
}

// ---- frames for transfers that do not exist ----

// A linked peer that sends frames naming transfers it has none of, from a thread of its own and
// from an address of its own, `perSecond` a second (0: as fast as its link takes them), until
// its link is closed. With `offerFirst` it offers a file first and floods once it is accepted.
// The controls that come back after are counted by transfer id.
struct StrayFlood {
    StrayFlood(uint16_t port, const QString& address, std::function<pelu_wire::Frame(uint64_t)> frameOf, int perSecond,
               bool offerFirst)
    {
        thread = std::thread([this, port, address, frameOf = std::move(frameOf), perSecond, offerFirst] {
            RawPeer raw;
            if (!raw.bindTo(address) || !raw.link(port)) {
                linked = -1;
                return;
            }
            {
                std::lock_guard lock(mutex);
                id = raw.peerId().toStdString();
            }
            linked = 1;
            if (offerFirst) {
                raw.sendFrame(pelu::test::folderOffer(1, 1));
                if (!raw.waitFrame(
                        [](const auto& f) { return f.has_control() && f.control().action() == Action::ACCEPT; },
                        60000)) {
                    closed = true;
                    return;
                }
            }
            auto take = [&] {
                for (const auto& f : raw.takeFrames())
                    if (f.has_control()) {
                        std::lock_guard lock(mutex);
                        ++answers[f.control().transferid()];
                    }
            };
            constexpr int kBatch = 20;
            const auto start = std::chrono::steady_clock::now();
            uint64_t sent = 0;
            while (raw.isOpen() && !stop && std::chrono::steady_clock::now() < start + 120s) {
                QByteArray batch;
                for (int i = 0; i < kBatch; ++i)
                    batch += pelu::core::encodeFrame(frameOf(sent++));
                raw.writeRaw(batch);
                take();
                if (perSecond > 0)
                    std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / perSecond));
            }
            take();
            closed = !raw.isOpen();
        });
        pollUntil([this] { return linked != 0; });
    }
    ~StrayFlood()
    {
        stop = true;
        thread.join();
    }

    std::map<uint64_t, int> answered()
    {
        std::lock_guard lock(mutex);
        return answers;
    }
    std::string peerId()
    {
        std::lock_guard lock(mutex);
        return id;
    }

    std::thread thread;
    std::atomic<int> linked = 0;
    std::atomic<bool> stop = false;
    std::atomic<bool> closed = false;
    std::mutex mutex;
    std::string id;
    std::map<uint64_t, int> answers;
};

pelu_wire::Frame controlOf(uint64_t wireId, Action::Action action, bool fromReceiver)
{
    pelu_wire::Frame frame;
    auto* c = frame.mutable_control();
    c->set_transferid(wireId);
    c->set_action(action);
    c->set_fromreceiver(fromReceiver);
    return frame;
}

struct StrayCase {
    const char* name;
    std::function<pelu_wire::Frame(uint64_t i)> frame;
    bool acceptedBefore; // the flooding devices had an offer accepted first
    int perSecond;
    int maxAnswers; // over all ids, each answered at most once
    int minAnswers;
    friend void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }
};

class StrayFrames : public Strangers, public ::testing::WithParamInterface<StrayCase> {};

// Each such frame counts toward the link's flood guard once more (a chunk, not counted
// otherwise, once): a link that sends more than the guard lets by is closed, even under the
// frame rate any other frames may come at. Resumes of transfers unknown here are answered only
// to devices accepted from before, once per id and only the first few; host requests are
// answered meanwhile.
TEST_P(StrayFrames, CountTowardTheFloodGuardAndCostNoAnswers)
{
    const StrayCase& c = GetParam();
    std::vector<std::unique_ptr<StrayFlood>> floods;
    for (int i = 0; i < 4; ++i) {
        const size_t from = b->host.eventCount();
        floods.push_back(std::make_unique<StrayFlood>(b->port(), QStringLiteral("127.0.0.%1").arg(i + 2), c.frame,
                                                      c.perSecond, c.acceptedBefore));
        ASSERT_EQ(floods.back()->linked, 1) << i;
        if (c.acceptedBefore) {
            const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, from);
            ASSERT_TRUE(e) << i;
            ASSERT_EQ(accept(e->newreceivedrecord().transferid()), core2host::OK) << i;
        }
    }
    auto allClosed = [&] {
        return std::all_of(floods.begin(), floods.end(), [](const auto& f) { return f->closed.load(); });
    };
    std::chrono::steady_clock::duration slowest{};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!allClosed() && std::chrono::steady_clock::now() < deadline) {
        const auto asked = std::chrono::steady_clock::now();
        b->deviceId();
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    }
    EXPECT_TRUE(allClosed()) << "a link went on past the flood guard";
    // A stuck core shows as seconds here; the figure itself is the benchmark's.
    EXPECT_LT(slowest, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    const std::string logged = receiverLog();
    for (auto& flood : floods) {
        const std::string line = "peer " + flood->peerId() + ") closed: flooding: more than " +
            std::to_string(kFramesPerSecond) + " frames in a second";
        EXPECT_NE(logged.find(line), std::string::npos) << line;
        int answers = 0;
        for (const auto& [id, n] : flood->answered()) {
            EXPECT_EQ(n, 1) << "transfer " << id << " answered again";
            answers += n;
        }
        EXPECT_LE(answers, c.maxAnswers);
        EXPECT_GE(answers, c.minAnswers);
    }
    // The honest device stays linked.
    EXPECT_EQ(b->device(idA)->connectionstatus(), CONNECTION_STATUS_CONNECTED);
}

// Under the rate any frames may come at, but above what is let by for frames naming nothing.
constexpr int kControlsPerSecond = 1200;
// Resumes of transfers ended here answered per link of a device accepted from before.
constexpr int kAnsweredResumes = 32;

pelu_wire::Frame resumeOf(uint64_t i)
{
    return controlOf(i + 10, Action::RESUME, false);
}

INSTANTIATE_TEST_SUITE_P(
    , StrayFrames,
    ::testing::Values(
        StrayCase{"resumes_from_devices_never_accepted_from", resumeOf, false, kControlsPerSecond, 0, 0},
        StrayCase{"resumes_from_devices_accepted_from_before", resumeOf, true, kControlsPerSecond, kAnsweredResumes, 1},
        StrayCase{"resumes_as_the_receiver", [](uint64_t i) { return controlOf(i + 1000, Action::RESUME, true); }, true,
                  kControlsPerSecond, kAnsweredResumes, 1},
        StrayCase{"one_resume_again_and_again", [](uint64_t) { return controlOf(7, Action::RESUME, false); }, true,
                  kControlsPerSecond, 1, 1},
        StrayCase{"cancels_of_transfers_that_do_not_exist",
                  [](uint64_t i) { return controlOf(i + 10, Action::CANCEL, false); }, false, kControlsPerSecond, 0, 0},
        StrayCase{"empty_chunks_of_a_transfer_that_does_not_exist",
                  [](uint64_t i) {
                      pelu_wire::Frame frame;
                      frame.mutable_chunk()->set_transferid(5);
                      frame.mutable_chunk()->set_fileid(1);
                      frame.mutable_chunk()->set_offset(i);
                      return frame;
                  },
                  false, 0, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- device updates ----

// A peer's device updates, sent from a thread of its own as fast as its link takes them, until
// its link is closed (or a deadline far beyond what any run needs).
struct UpdateFlood {
    explicit UpdateFlood(uint16_t port)
    {
        thread = std::thread([this, port] {
            RawPeer raw;
            if (!raw.link(port)) {
                linked = -1;
                return;
            }
            id = raw.peerId().toStdString();
            linked = 1;
            pelu_wire::Frame frame;
            const auto end = std::chrono::steady_clock::now() + 120s;
            for (uint64_t i = 0; raw.isOpen() && !stop && std::chrono::steady_clock::now() < end;) {
                // In batches: a slow run still sends far more than the guard lets by.
                QByteArray batch;
                for (int n = 0; n < 100; ++n, ++i) {
                    frame.mutable_deviceupdate()->set_devicename("flood-" + std::to_string(i));
                    batch += pelu::core::encodeFrame(frame);
                }
                raw.writeRaw(batch);
            }
            closed = !raw.isOpen();
        });
        pollUntil([this] { return linked != 0; });
    }
    ~UpdateFlood()
    {
        stop = true;
        thread.join();
    }

    std::thread thread;
    std::atomic<int> linked = 0;
    std::atomic<bool> stop = false;
    std::atomic<bool> closed = false;
    std::string id;
};

TEST_F(Strangers, HonestTransferCompletesThroughADeviceUpdateFlood)
{
    UpdateFlood flood(b->port());
    ASSERT_EQ(flood.linked, 1);
    const uint64_t sent = sendAccepted(20 * 1000 * 1000, QStringLiteral("honest.bin"));
    ASSERT_NE(sent, 0u);
    EXPECT_TRUE(waitStatus(*a, true, sent, TRANSFER_STATUS_COMPLETED, 60s));
    // The flooding link is closed, with one line; no honest link is closed for silence.
    EXPECT_TRUE(pollUntil([&] { return flood.closed.load(); }, 120s));
    const std::string logged = receiverLog();
    EXPECT_EQ(count(logged, "flooding: more than"), 1u);
    EXPECT_EQ(count(logged, "nothing heard"), 0u);
    EXPECT_EQ(count(pelu::test::readCoreLog(homeA.path()), "nothing heard"), 0u);
    EXPECT_EQ(a->device(idB)->connectionstatus(), CONNECTION_STATUS_CONNECTED);
}

struct RenameCase {
    const char* name;
    int renames;
    bool waitEach; // for each name to show before the next
    size_t maxEvents;
};

// The latest of a peer's device updates is stored once this long after the first.
constexpr auto kDeviceUpdateGap = 250ms;

class Renames : public Strangers, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(Renames, OnlyTheLatestNameIsStoredAFewTimesASecond)
{
    const RenameCase& c = GetParam();
    RawPeer raw;
    ASSERT_TRUE(raw.link(b->port()));
    const std::string id = raw.peerId().toStdString();
    ASSERT_TRUE(b->waitStatus(id, CONNECTION_STATUS_CONNECTED));
    const size_t from = b->host.eventCount();
    const auto renaming = std::chrono::steady_clock::now();
    pelu_wire::Frame frame;
    std::string name;
    for (int i = 0; i < c.renames; ++i) {
        name = "renamed-" + std::to_string(i);
        frame.mutable_deviceupdate()->set_devicename(name);
        raw.sendFrame(frame);
        if (c.waitEach) {
            ASSERT_TRUE(pollUntil([&] { return b->device(id)->devicename() == name; })) << name;
        }
    }
    EXPECT_TRUE(pollUntil([&] { return b->device(id)->devicename() == name; }));
    const auto renamed = std::chrono::steady_clock::now() - renaming;
    size_t changes = 0;
    const auto events = b->host.events();
    for (size_t i = from; i < events.size(); ++i)
        changes += events[i].has_deviceinfochanged() && events[i].deviceinfochanged().deviceid() == id ? 1 : 0;
    // A run slow to read the updates spreads them over more gaps; never more than one a gap.
    EXPECT_LE(changes, std::max(c.maxEvents, size_t(1 + renamed / kDeviceUpdateGap)))
        << std::chrono::duration_cast<std::chrono::milliseconds>(renamed).count() << " ms";
    EXPECT_GE(changes, 1u);
    EXPECT_TRUE(raw.isOpen());
}

INSTANTIATE_TEST_SUITE_P(, Renames,
                         ::testing::Values(RenameCase{"renamed_a_few_times", 3, true, 3},
                                           RenameCase{"a_burst_of_renames", 500, false, 3}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- the devices left behind ----

TEST_F(Strangers, DevicesNeverAcceptedFromDoNotPileUp)
{
    // One stranger whose offer the user accepts, first and so the oldest of them.
    std::string acceptedId;
    {
        RawPeer accepted;
        ASSERT_TRUE(accepted.link(b->port()));
        const size_t from = b->host.eventCount();
        accepted.sendFrame(pelu::test::folderOffer(1, 1));
        const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, from);
        ASSERT_TRUE(e);
        ASSERT_EQ(accept(e->newreceivedrecord().transferid()), core2host::OK);
        acceptedId = accepted.peerId().toStdString();
    }
    ASSERT_TRUE(b->waitStatus(acceptedId, CONNECTION_STATUS_DISCONNECTED));
    constexpr int kFresh = 90;
    for (int i = 0; i < kFresh; ++i) {
        RawPeer raw;
        ASSERT_TRUE(raw.link(b->port()));
        ASSERT_TRUE(b->waitStatus(raw.peerId().toStdString(), CONNECTION_STATUS_CONNECTED));
    }
    // The list keeps the devices accepted from and the last ones seen of the others.
    EXPECT_TRUE(pollUntil([&] { return b->devices(false).size() <= 66; }))
        << b->devices(false).size() << " devices listed";
    EXPECT_GE(b->devices(false).size(), 60u);
    EXPECT_TRUE(b->device(acceptedId));
    EXPECT_TRUE(b->device(idA));
}

} // namespace
