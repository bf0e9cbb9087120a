// Many peers that cost a stranger nothing, against one core: fresh identities from one address
// and from many, each offering and never answered; an honest device sending meanwhile; a flood
// of device updates during an honest transfer; and the devices the strangers leave behind.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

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

// An offer of one folder holding `files` files.
pelu_wire::Frame offerOf(uint64_t wireId, int files)
{
    pelu_wire::Frame frame;
    auto* o = frame.mutable_offer();
    o->set_transferid(wireId);
    o->set_protocolversion(2);
    o->add_directories()->set_path("d");
    auto* item = o->add_items();
    item->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    item->set_name("d");
    for (int i = 0; i < files; ++i) {
        auto* f = o->add_files();
        f->set_fileid(uint64_t(i) + 1);
        f->set_path("d/f" + std::to_string(i));
        f->set_size(1);
    }
    return frame;
}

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
            s.peer->sendFrame(offerOf(wireId, files));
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
    const int refused = offerFromEach(c.filesEach);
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
        // A burst of refusals from one address is one line, not one per offer.
        EXPECT_LT(count(logged, " at " + c.addresses.front() + " refused: "), size_t(refused));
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

// ---- device updates ----

// A peer's device updates, sent from a thread of its own as fast as its link takes them.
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
            const auto end = std::chrono::steady_clock::now() + 10s;
            for (uint64_t i = 0; raw.isOpen() && !stop && std::chrono::steady_clock::now() < end; ++i) {
                frame.mutable_deviceupdate()->set_devicename("flood-" + std::to_string(i));
                raw.sendFrame(frame);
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
    EXPECT_TRUE(pollUntil([&] { return flood.closed.load(); }, 30s));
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

class Renames : public Strangers, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(Renames, OnlyTheLatestNameIsStoredAFewTimesASecond)
{
    const RenameCase& c = GetParam();
    RawPeer raw;
    ASSERT_TRUE(raw.link(b->port()));
    const std::string id = raw.peerId().toStdString();
    ASSERT_TRUE(b->waitStatus(id, CONNECTION_STATUS_CONNECTED));
    const size_t from = b->host.eventCount();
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
    size_t changes = 0;
    const auto events = b->host.events();
    for (size_t i = from; i < events.size(); ++i)
        changes += events[i].has_deviceinfochanged() && events[i].deviceinfochanged().deviceid() == id ? 1 : 0;
    EXPECT_LE(changes, c.maxEvents);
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
        accepted.sendFrame(offerOf(1, 1));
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
