// A linked peer that does not play fair, against one core: more unanswered offers and covers
// than a peer may hold before the user answers, and connections that stall in their handshake
// from one address while a device from another links.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>

#include "core_harness.h"
#include "core_log_file.h"
#include "offer_turns.h"
#include "test_files.h"
#include "transfer_covers.h"
#include "transfer_manifest.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::RunningCore;
using Action = pelu_wire::TransferControl;

namespace {

// Runs during static initialisation, before main. googletest owns the environment from then on.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// The eight bytes a PNG file starts with. The covers are this signature followed by filler
// letters, so they look like PNG by their first bytes but hold no picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

// An offer of one folder with `files` files in it, or of `files` top-level files when each
// carries a cover of coverBytes (0: none).
pelu_wire::Frame offerOf(uint64_t wireId, int files, size_t coverBytes = 0)
{
    pelu_wire::Frame frame;
    auto* o = frame.mutable_offer();
    // The number the peer uses in its frames. The core gives the offer an id of its own, which the
    // host calls use.
    o->set_transferid(wireId);
    o->set_protocolversion(2);
    // Without covers everything lies in one folder, so the offer has a single top-level item
    // however many files it holds. With 3 files it has 3 files, 1 directory and 1 item, 5 entries
    // in all.
    if (coverBytes == 0) {
        o->add_directories()->set_path("d");
        auto* item = o->add_items();
        item->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
        item->set_name("d");
    }
    for (int i = 0; i < files; ++i) {
        auto* f = o->add_files();
        // File ids start at 1 while names count from 0: the first file is id 1 with the path d/f0,
        // or p0.png when it has a cover.
        f->set_fileid(uint64_t(i) + 1);
        f->set_path((coverBytes ? "p" : "d/f") + std::to_string(i) + (coverBytes ? ".png" : ""));
        f->set_size(1);
        // With covers there is no folder: each file is an item of its own, because the cover
        // belongs to the item and not to the file entry.
        if (coverBytes) {
            auto* item = o->add_items();
            item->set_kind(TRANSFER_ITEM_NODE_TYPE_FILE);
            item->set_fileid(f->fileid());
            item->set_name(f->path());
            // The signature counts towards the size, so the cover is exactly coverBytes long. A
            // coverBytes from 1 to 7 would make the subtraction wrap. The letter changes from file
            // to file and repeats after 26, so p0 and p26 have the same cover.
            item->set_cover(kPng + std::string(coverBytes - kPng.size(), char('a' + i % 26)));
        }
    }
    return frame;
}

// One core and one hand-driven peer linked to it. Tests send frames through the peer and see the
// outcome in three places: the events the core sends its host, the REFUSE frames that come back to
// the peer, and the records, cover files and log in the core's home.
class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        core = std::make_unique<RunningCore>(home.path().toStdString(), "Receiver");
        raw = std::make_unique<RawPeer>();
        ASSERT_TRUE(raw->link(core->port()));
        // The tests need the link as the core sees it, so set-up waits for the core's own status
        // and does not rely on the peer's side alone.
        ASSERT_TRUE(core->waitStatus(raw->peerId().toStdString(), CONNECTION_STATUS_CONNECTED));
        previews = home.path() + QStringLiteral("/db/previews");
    }

    // Sends the offers, then waits until each is either listed or refused; the refused ids.
    std::vector<uint64_t> offer(const std::vector<pelu_wire::Frame>& offers)
    {
        // Taken before anything is sent, so records from earlier calls in the same test are not
        // counted again.
        const size_t from = core->host.eventCount();
        for (const auto& f : offers)
            raw->sendFrame(f);
        std::vector<uint64_t> refused;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        // An offer shows up either as an event at the host or as a REFUSE frame at the peer, so
        // the loop ends when both counts add up to the number sent. The short wait of 200 ms for a
        // frame lets it look at the events again, even if no refusal comes.
        while (std::chrono::steady_clock::now() < deadline && taken(from) + refused.size() < offers.size()) {
            const auto f = raw->waitFrame(
                [](const auto& frame) { return frame.has_control() && frame.control().action() == Action::REFUSE; },
                200);
            if (f)
                refused.push_back(f->control().transferid());
        }
        // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a function that
        // returns a value. Callers still get the ids that were refused, in the order they came in.
        EXPECT_EQ(taken(from) + refused.size(), offers.size()) << "some offers were neither taken nor refused";
        return refused;
    }

    // Counts the new records announced since event number `from`, whichever peer sent the offers.
    size_t taken(size_t from) const
    {
        size_t n = 0;
        const auto events = core->host.events();
        for (size_t i = from; i < events.size(); ++i)
            n += events[i].has_newreceivedrecord() ? 1 : 0;
        return n;
    }

    // The core's ids in the order they were announced. When a single peer's first offers are all
    // taken, ids[i] belongs to the i-th offer sent.
    std::vector<uint64_t> listed(size_t from = 0) const
    {
        std::vector<uint64_t> ids;
        const auto events = core->host.events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].has_newreceivedrecord())
                ids.push_back(events[i].newreceivedrecord().transferid());
        return ids;
    }

    // Asks the core afresh on each call, so it can be used in a polling condition. An answer
    // without a record gives an empty one, as protobuf getters return defaults for unset fields.
    ReceiveRecord record(uint64_t id)
    {
        return core->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
            .getreceiverecord()
            .receiverecord();
    }

    core2host::FFIErrorCode reject(uint64_t id)
    {
        return core->code(core->call([&](auto& q) { q.mutable_rejectreceivefile()->set_transferid(id); }));
    }

    // Hidden files are counted too, so one left under a dot name would be noticed. A folder that
    // does not exist gives an empty list.
    QStringList coverFiles() const { return QDir(previews).entryList(QDir::Files | QDir::Hidden); }

    std::string log() const { return pelu::test::readCoreLog(home.path()); }

    // Members are destroyed in reverse order: the peer goes first, then the core, and last the
    // folder the core works in.
    QTemporaryDir home;
    std::unique_ptr<RunningCore> core;
    std::unique_ptr<RawPeer> raw;
    QString previews;
};

// ---- unanswered offers ----

struct FloodCase {
    // Also becomes part of the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    int offers;
    int filesEach;
    size_t refused;    // the last ones sent
    const char* bound; // in the log line of each refusal
};

class OfferFlood : public HostilePeer, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(OfferFlood, OffersPastThePeersBoundAreRefused)
{
    const FloodCase& c = GetParam();
    std::vector<pelu_wire::Frame> offers;
    // Wire ids count up from 100, so the refused ones can be worked out from their place in the
    // burst.
    for (int i = 0; i < c.offers; ++i)
        offers.push_back(offerOf(uint64_t(100 + i), c.filesEach));
    const std::vector<uint64_t> refused = offer(offers);
    std::vector<uint64_t> expected;
    // With 40 offers and 8 refused the loop starts at 32, so the ids expected are 132 to 139. The
    // order is compared as well.
    for (int i = c.offers - int(c.refused); i < c.offers; ++i)
        expected.push_back(uint64_t(100 + i));
    EXPECT_EQ(refused, expected);
    const std::string logged = log();
    if (!refused.empty()) {
        // One line names the peer, its address and the bound; the rest of a burst is counted in
        // the next line, not logged one by one.
        const std::string line = "offer " + std::to_string(refused.front()) + " from " + raw->peerId().toStdString() +
            " at 127.0.0.1 refused: ";
        const size_t at = logged.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // Just the start of the reason is compared, as far as the case spells it out, so the line
        // may go on after it.
        EXPECT_EQ(logged.substr(at + line.size(), std::strlen(c.bound)), c.bound);
        size_t lines = 0;
        for (size_t i = logged.find(" at 127.0.0.1 refused: "); i != std::string::npos;
             i = logged.find(" at 127.0.0.1 refused: ", i + 1))
            ++lines;
        // With 8 refusals at most 7 lines are allowed, which proves that at least one was folded
        // into another line. With one refusal the limit is 1, since 0 would forbid the line looked
        // for above.
        EXPECT_LE(lines, std::max<size_t>(1, refused.size() - 1));
    }
    // The link stays up: the peer is refused offers, not cut off.
    EXPECT_EQ(core->device(raw->peerId().toStdString())->connectionstatus(), CONNECTION_STATUS_CONNECTED);
}

// The first case stays below both bounds with 20 offers of 5 entries. In the second, 32 of 40 fit.
// In the third, each offer has 99,998 + 2 = 100,000 entries, so two reach 200,000 exactly and are
// taken, and the third goes past it.
INSTANTIATE_TEST_SUITE_P(
    , OfferFlood,
    ::testing::Values(FloodCase{"twenty_ordinary_offers", 20, 3, 0, ""},
                      FloodCase{"one_file_offers", 40, 1, 8, "32 unanswered offers from this peer already"},
                      // 99,998 files, their folder and its item: the largest offer there is.
                      FloodCase{"largest_offers", 3, int(pelu::core::kMaxOfferEntries) - 2, 1,
                                "more than 200000 files and folders in unanswered offers from this peer"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HostilePeer, AnsweredOrWithdrawnOffersMakeRoomAgain)
{
    std::vector<pelu_wire::Frame> offers;
    for (int i = 0; i < 33; ++i)
        offers.push_back(offerOf(uint64_t(200 + i), 1));
    // The offers have wire ids 200 to 232. The first 32 fill the peer's bound and the 33rd, 232,
    // is refused.
    ASSERT_EQ(offer(offers), std::vector<uint64_t>{232});
    const std::vector<uint64_t> ids = listed();
    ASSERT_EQ(ids.size(), 32u);

    // The user rejects one, the sender withdraws another, and the user accepts a third.
    ASSERT_EQ(reject(ids[0]), core2host::OK);
    pelu_wire::Frame cancel;
    // The peer withdraws by its own number: 201 is the second offer sent and so the one the core
    // lists as ids[1].
    cancel.mutable_control()->set_transferid(201);
    cancel.mutable_control()->set_action(Action::CANCEL);
    raw->sendFrame(cancel);
    const auto accepted = core->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(ids[2]); });
    ASSERT_EQ(core->code(accepted), core2host::OK) << accepted.metadata().errinfo();
    // Unlike the reject and the accept, the withdrawal has no answer to wait for, so the record is
    // polled until it has left PENDING.
    pollUntil([&] { return record(ids[1]).status() != TRANSFER_STATUS_PENDING; });
    ASSERT_EQ(record(ids[1]).status(), TRANSFER_STATUS_CANCELLED);

    // Three of the 32 no longer wait for an answer, so exactly three new offers fit and the fourth
    // is refused. The accepted one counts as answered although none of its files has been sent.
    EXPECT_TRUE(offer({offerOf(300, 1), offerOf(301, 1), offerOf(302, 1)}).empty());
    EXPECT_EQ(offer({offerOf(303, 1)}), std::vector<uint64_t>{303});
}

TEST_F(HostilePeer, AnotherPeersOfferIsTakenWhileOnePeerFloods)
{
    // Declared before the sending core, so the folders outlive it when the test ends.
    QTemporaryDir senderHome;
    QTemporaryDir source;
    RunningCore sender(senderHome.path().toStdString(), "Honest");
    ASSERT_EQ(sender.code(sender.connectTo(*core)), core2host::OK);
    const std::string honest = sender.deviceId();
    ASSERT_TRUE(core->waitStatus(honest, CONNECTION_STATUS_CONNECTED));

    const size_t from = core->host.eventCount();
    // These frames go out directly and not through offer(), which would wait until all were dealt
    // with. The honest offer has to arrive while the core may still be busy with them: first six
    // of the largest size, then a hundred small ones.
    for (int i = 0; i < 6; ++i)
        raw->sendFrame(offerOf(uint64_t(400 + i), int(pelu::core::kMaxOfferEntries) - 2));
    for (int i = 0; i < 100; ++i)
        raw->sendFrame(offerOf(uint64_t(500 + i), 1));
    pelu::test::writeFile(source.filePath("note.txt"), "from an honest device");
    const auto sent = sender.call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(core->deviceId());
        s->set_protocolversion(2);
        auto* item = s->add_waitsenditems();
        item->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
        item->mutable_file()->set_absolutefilepath(source.filePath("note.txt").toStdString());
    });
    ASSERT_EQ(sender.code(sent), core2host::OK) << sent.metadata().errinfo();

    // The flooding peer's bound is its own: the honest offer is listed, not refused.
    std::optional<uint64_t> honestId;
    // Offers of the flooding peer may be listed as well, so the honest one is told apart by the
    // sender in its record.
    pollUntil(
        [&] {
            for (uint64_t id : listed(from))
                if (record(id).senderdeviceid() == honest)
                    honestId = id;
            return honestId.has_value();
        },
        60s);
    ASSERT_TRUE(honestId);
    EXPECT_EQ(record(*honestId).status(), TRANSFER_STATUS_PENDING);
    // The sender is asked with its own id for the transfer, from the answer to its send. Pending
    // on this side too means that it was not told of a refusal.
    EXPECT_EQ(sender.call([&](auto& q) { q.mutable_getsendrecord()->set_transferid(sent.sendfile().transferid()); })
                  .getsendrecord()
                  .sendrecord()
                  .status(),
              TRANSFER_STATUS_PENDING);
}

// Jobs of one peer run in the order they came and the peers take turns: a peer with many jobs
// waiting holds another's back by at most the job under way.
TEST(OfferTurns, PeersTakeTurns)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> ran;
    pelu::core::OfferTurns turns;
    // Makes a job that notes its name when it runs. The name and the flag are captured by copy
    // because they are parameters of this call and gone when the job runs; the mutex guards both
    // ran and released.
    auto job = [&](const std::string& name, bool hold = false) {
        return [&, name, hold] {
            std::unique_lock lock(mutex);
            if (hold) {
                ran.push_back(name);
                changed.notify_all();
                // The wait gives up the mutex, so the test can look at ran and set released while
                // this job is still under way.
                changed.wait(lock, [&] { return released; });
                return;
            }
            ran.push_back(name);
        };
    };
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString c = QStringLiteral("c");
    turns.run(a, job("a1", true));
    {
        std::unique_lock lock(mutex);
        // The other jobs are queued once a1 is known to be running. Otherwise some could be
        // waiting before it started, and the order would depend on timing.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !ran.empty(); }));
    }
    turns.run(a, job("a2"));
    turns.run(a, job("a3"));
    turns.run(b, job("b1"));
    turns.run(c, job("c1"));
    turns.run(b, job("b2"));
    {
        // Set under the mutex, so the change cannot fall between the held job's check and its wait
        // and be missed.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    turns.waitForDone();
    // While a1 is held, a has a2 and a3 waiting, b has b1 and b2, and c has c1. As a has just had
    // its turn, b1 and c1 come first, then a2, b2 and a3. Reading ran without the mutex is fine
    // after waitForDone.
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));

    // Idle again, it takes new work.
    turns.run(c, job("c2"));
    turns.waitForDone();
    EXPECT_EQ(ran.back(), "c2");
}

// ---- covers ----

enum class End { Rejected, Withdrawn, LinkLost, Accepted };

struct CoverCase {
    const char* name;
    // Decides what happens to the offer once its covers are stored, and with it the status
    // expected and whether the covers stay.
    End end;
};

class PendingCovers : public HostilePeer, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(PendingCovers, LeaveWithAnOfferThatEndsUnaccepted)
{
    // Fifteen covers of 16 KiB after one past the size bound: the first four that fit are kept.
    pelu_wire::Frame frame = offerOf(600, 16, 16 * 1024);
    // Makes the first cover longer than the bound whatever the bound is. It still starts with the
    // PNG signature, so its size is the reason it is dropped, and the offer itself is taken.
    frame.mutable_offer()->mutable_items(0)->mutable_cover()->append(pelu::core::kMaxCoverBytes, 'x');
    ASSERT_TRUE(offer({frame}).empty());
    const uint64_t id = listed().at(0);
    std::vector<std::string> kept;
    for (const auto& item : core->topItems(id))
        if (!item.previewpath().empty())
            kept.push_back(item.name());
    EXPECT_EQ(kept, (std::vector<std::string>{"p1.png", "p2.png", "p3.png", "p4.png"}));
    EXPECT_EQ(coverFiles().size(), 4u);

    // Holds for both Rejected and Withdrawn; the other two cases set their own.
    TransferStatus status = TRANSFER_STATUS_CANCELLED;
    switch (GetParam().end) {
    case End::Rejected: ASSERT_EQ(reject(id), core2host::OK); break;
    case End::Withdrawn: {
        pelu_wire::Frame cancel;
        cancel.mutable_control()->set_transferid(600);
        cancel.mutable_control()->set_action(Action::CANCEL);
        raw->sendFrame(cancel);
        break;
    }
    case End::LinkLost:
        // Destroys the peer without a cancel frame, so to the core the link simply ends, and the
        // offer counts as failed and not as cancelled.
        raw.reset();
        status = TRANSFER_STATUS_FAILED;
        break;
    case End::Accepted:
        ASSERT_EQ(core->code(core->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })),
                  core2host::OK);
        // The peer sends none of the files, so an accepted transfer stays in this status while the
        // covers are checked.
        status = TRANSFER_STATUS_TRANSFERRING;
        break;
    }
    pollUntil([&] { return record(id).status() == status; });
    ASSERT_EQ(record(id).status(), status);
    const bool stay = GetParam().end == End::Accepted;
    // Checked right after the status is seen, without polling: the files have to be gone by the
    // time the record shows the new status.
    EXPECT_EQ(coverFiles().size(), stay ? 4u : 0u) << coverFiles().join(QLatin1Char(' ')).toStdString();
    // The records must let go of the covers too. A preview path left behind would point to a
    // deleted file.
    size_t named = 0;
    for (const auto& item : core->topItems(id))
        named += item.previewpath().empty() ? 0 : 1;
    // The card shows the items' type icons instead.
    EXPECT_EQ(named, stay ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(, PendingCovers,
                         ::testing::Values(CoverCase{"rejected", End::Rejected}, CoverCase{"withdrawn", End::Withdrawn},
                                           CoverCase{"link_lost", End::LinkLost}, CoverCase{"accepted", End::Accepted}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(HostilePeer, ACoverFloodIsBoundedAndLeavesWithTheRejections)
{
    constexpr size_t kCover = 64 * 1024;
    std::vector<pelu_wire::Frame> offers;
    for (int i = 0; i < 40; ++i)
        offers.push_back(offerOf(uint64_t(700 + i), 15, kCover));
    // Covers do not change the bound on offers: 32 of the 40 are taken and 8 refused. In all 40 x
    // 15 = 600 covers of 64 KiB are sent, 37.5 MiB.
    EXPECT_EQ(offer(offers).size(), 8u);
    qint64 bytes = 0;
    for (const QString& name : coverFiles())
        bytes += QFileInfo(QDir(previews).filePath(name)).size();
    // Each offer taken keeps its full number of covers and no more, and those of refused offers
    // leave no file. At the four per offer seen in the test above that is 128 files and at most 8
    // MiB.
    EXPECT_EQ(coverFiles().size(), 32u * pelu::core::kMaxCoversPerOffer);
    EXPECT_LE(bytes, qint64(32 * pelu::core::kMaxCoversPerOffer * kCover));
    for (uint64_t id : listed())
        ASSERT_EQ(reject(id), core2host::OK);
    // There is no polling here, so the covers of an offer must be gone when its rejection is
    // answered.
    EXPECT_TRUE(coverFiles().isEmpty()) << coverFiles().size() << " covers left";
}

// ---- handshakes ----

// A TCP connection to the core from another loopback address, or -1.
int connectFrom(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Binding first is what fixes the source address; Linux accepts any 127.x.x.x address on
    // loopback. The port in `from` is 0, so the system picks a free one and many connections can
    // share the address.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the other end closed the connection within the time.
bool closedWithin(int fd, std::chrono::milliseconds timeout)
{
    // With a timeout of zero or less the loop does not run, and the answer is false even if the
    // connection is already closed.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 50) > 0) {
            // Whatever the other end sent is read and dropped, since the close shows up only after
            // that data. A read of 0 is an orderly close; an error such as a reset counts as
            // closed too.
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }
    return false;
}

// A connection that stalls its handshake: its socket and, for one past TLS, the TLS client.
struct Stall {
    int fd = -1;
    // Once set, it has taken over the descriptor in fd, so the socket must be closed through it.
    std::unique_ptr<QSslSocket> tls;
    std::unique_ptr<QTemporaryDir> identityDir;
    ~Stall()
    {
        // One owner closes the socket. Closing fd as well after the abort could hit a descriptor
        // number that has been given out again.
        if (tls)
            tls->abort();
        else if (fd >= 0)
            ::close(fd);
    }
};

// How far the handshake gets: no byte at all, part of a first TLS record, or a finished TLS
// handshake with nothing sent after it.
enum class StallKind { Silent, HalfClientHello, TlsWithoutHello };

void stall(Stall& s, StallKind kind, uint16_t port)
{
    // A failed assertion here leaves just this function, so the caller has to check for it.
    s.fd = connectFrom("127.0.0.2", port);
    ASSERT_GE(s.fd, 0) << std::strerror(errno);
    if (kind == StallKind::HalfClientHello) {
        // A handshake record announcing 512 bytes, of which a hundred come.
        const std::string head = std::string("\x16\x03\x01\x02\x00", 5) + std::string(100, '\x01');
        // 5 + 100 = 105 bytes go out, and the core is left waiting for the other 412 of the
        // record.
        ASSERT_EQ(::write(s.fd, head.data(), head.size()), ssize_t(head.size()));
    } else if (kind == StallKind::TlsWithoutHello) {
        s.identityDir = std::make_unique<QTemporaryDir>();
        QString error;
        const auto identity = pelu::core::loadOrCreateIdentity(s.identityDir->path(), &error);
        ASSERT_TRUE(identity) << error.toStdString();
        s.tls = std::make_unique<QSslSocket>();
        s.tls->setSslConfiguration(pelu::test::peerTlsConfiguration(*identity));
        // Errors about the core's certificate must not end the handshake, as this stall is meant
        // to come after TLS. The lambda keeps a reference to s, so the Stall must stay where it is
        // in memory.
        QObject::connect(s.tls.get(), &QSslSocket::sslErrors, s.tls.get(), [&s] { s.tls->ignoreSslErrors(); });
        ASSERT_TRUE(s.tls->setSocketDescriptor(s.fd));
        s.tls->startClientEncryption();
        // The result is not checked: connections past the address's share are turned away, and
        // their handshake cannot finish.
        s.tls->waitForEncrypted(10000);
    }
}

bool stallClosedWithin(Stall& s, std::chrono::milliseconds timeout)
{
    if (!s.tls)
        return closedWithin(s.fd, timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // waitForDisconnected lets the socket notice the close without an event loop. The steps of 50
    // ms keep the loop near its deadline.
    while (s.tls->state() != QAbstractSocket::UnconnectedState && std::chrono::steady_clock::now() < deadline)
        s.tls->waitForDisconnected(50);
    // The state decides, so a client that is already disconnected counts as closed even when the
    // time is up.
    return s.tls->state() == QAbstractSocket::UnconnectedState;
}

struct StallCase {
    const char* name;
    StallKind kind;
};

class StalledHandshakes : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledHandshakes, FromOneAddressNeverKeepAnotherOut)
{
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    RunningCore target(homeA.path().toStdString(), "Target");
    RunningCore honest(homeB.path().toStdString(), "Honest");
    const uint16_t port = target.port();
    // Far more than all the core's handshake slots, all from 127.0.0.2; those past its share
    // are turned away at once.
    std::vector<std::unique_ptr<Stall>> stalls;
    for (int i = 0; i < 80; ++i) {
        // Held by pointer so that a growing vector does not move the Stall, to which the TLS error
        // handler keeps a reference. The vector also keeps the stalled connections open while the
        // honest device links.
        stalls.push_back(std::make_unique<Stall>());
        stall(*stalls.back(), GetParam().kind, port);
        // stall() reports a failure by returning early, so the test has to stop itself here.
        if (HasFatalFailure())
            return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto r = honest.connectTo(target);
    EXPECT_EQ(honest.code(r), core2host::OK) << r.metadata().errinfo();
    EXPECT_TRUE(target.waitStatus(honest.deviceId(), CONNECTION_STATUS_CONNECTED));
    // The stalled ones go after a short deadline (a few seconds on a loaded machine).
    for (auto& s : stalls) {
        // One deadline, 9 seconds after the last stall was set up, is shared by all 80. If the
        // first takes 5 seconds to close, 4 are left for the next, so the connections have to time
        // out side by side and not one after another.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(start + 9s - std::chrono::steady_clock::now());
        EXPECT_TRUE(stallClosedWithin(*s, left));
    }
    const std::string logged = pelu::test::readCoreLog(homeA.path());
    EXPECT_NE(logged.find("incoming connection from 127.0.0.2 refused: 8 handshakes from 127.0.0.2"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, StalledHandshakes,
                         ::testing::Values(StallCase{"silent", StallKind::Silent},
                                           StallCase{"half_client_hello", StallKind::HalfClientHello},
                                           StallCase{"tls_without_hello", StallKind::TlsWithoutHello}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
