// Two cores in one process (one network namespace, 127.0.0.1): the peer link, devices,
// settings, clipboard text, and what the listener does with bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <thread>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "case_name.h"
#include "common/device_names.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "database.h"
#include "test_files.h"

using namespace std::chrono_literals;
using core2host_entity::CONNECTION_STATUS_CONNECTED;
using core2host_entity::CONNECTION_STATUS_DISCONNECTED;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::RunningCore;

using pelu::test::readCoreLog;

namespace {

// Registered during static initialisation, so the environment is in place before any test runs.
// GoogleTest takes ownership of the object and deletes it itself; the constant exists to give the
// call a place at namespace scope.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

bool isEvent(const core2host::Event& e, core2host::Event::FireforgetCase c)
{
    return e.fireforget_case() == c;
}

// Walks the matches without overlap and measures the distance to a default-constructed iterator,
// which marks the end. The iterator refers to the text and the pattern rather than copying them,
// so both must outlive the call; a temporary regex in the caller's expression does.
size_t count(const std::string& text, const std::regex& pattern)
{
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

// The links a core's log shows opened and closed.
struct LinkCounts {
    size_t outgoing = 0;
    size_t incoming = 0;
    size_t closed = 0;
    // Counts over the whole log text it is given, so the numbers cover everything since that log
    // began, not just the current step. The closed pattern accepts either direction, and since a
    // dot does not match a line break, one log line gives at most one close.
    explicit LinkCounts(const std::string& log)
        : outgoing(count(log, std::regex(R"(link \d+ \(out\) opened)"))),
          incoming(count(log, std::regex(R"(link \d+ \(in\) opened)"))),
          closed(count(log, std::regex(R"(link \d+ \(.*\) closed: )")))
    {
    }
    // One link opened out, one opened in and one closed gives 1 + 1 - 1 = 1. The arithmetic is
    // unsigned, so it relies on each close having its opening line in the same log.
    size_t open() const { return outgoing + incoming - closed; }
};

// Once both connects have answered: waits until every link either side opened has reached the
// other and each side holds exactly one, that is, until a race between the two has been decided
// at both ends.
bool waitOneLinkEach(const QTemporaryDir& homeA, const QTemporaryDir& homeB)
{
    // Counting open links alone would end too early: with each side having logged just its own
    // outgoing link, both hold one, yet a.outgoing is 1 while b.incoming is still 0. Comparing the
    // counts crosswise keeps the poll going until both ends know of both links. The logs are read
    // one after the other, so a pass may see them out of step; the next pass reads both again.
    return pollUntil([&] {
        const LinkCounts a(readCoreLog(homeA.path()));
        const LinkCounts b(readCoreLog(homeB.path()));
        return a.outgoing == b.incoming && b.outgoing == a.incoming && a.open() == 1 && b.open() == 1;
    });
}

// Both cores connect to each other at the same moment; both answers are OK.
void raceConnects(RunningCore& a, RunningCore& b)
{
    // Asks one core to connect to the other over loopback and returns its answer. Call blocks
    // until that answer is there, so overlapping connects need a thread for each core.
    auto connect = [](RunningCore& core, const std::string& id, uint16_t port) {
        return core.call([&](auto& q) {
            auto* c = q.mutable_connectpeerbylan();
            c->set_remotepeerid(id);
            c->set_port(port);
            c->add_iplist("127.0.0.1");
        });
    };
    core2host::FFIResponse ra;
    core2host::FFIResponse rb;
    // Each thread writes just its own response, and both are joined before either response is
    // read, so no lock is needed. The expectations run afterwards on the test's own thread.
    std::thread ta([&] { ra = connect(a, b.deviceId(), b.port()); });
    std::thread tb([&] { rb = connect(b, a.deviceId(), a.port()); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.metadata().errcode(), core2host::OK) << ra.metadata().errinfo();
    EXPECT_EQ(rb.metadata().errcode(), core2host::OK) << rb.metadata().errinfo();
}

// Gives each test two running cores, Alpha and Beta, with separate homes and no link between them.
// Tests that need a link call link() themselves, so the others can look at refusals and races from
// an unlinked start.
class PeerPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = std::make_unique<RunningCore>(homeA.path().toStdString(), "Alpha");
        b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Beta");
        // The ids are kept as plain strings so that tests can go on naming a device after its core
        // has been stopped or replaced.
        idA = a->deviceId();
        idB = b->deviceId();
        ASSERT_EQ(idA.size(), 32u);
        ASSERT_NE(idA, idB);
    }

    // Connects a to b and returns once both ends count as connected. A failed ASSERT in here
    // returns from this helper and not from the test that called it, though the failure is still
    // recorded.
    void link()
    {
        const auto r = a->connectTo(*b);
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        ASSERT_TRUE(r.has_connectpeerbylan());
        // The answer to the connect speaks for a's end. b updates its own device list separately,
        // so without this wait a test could look at b before it knows a.
        ASSERT_TRUE(b->waitStatus(idA, CONNECTION_STATUS_CONNECTED));
    }

    // The homes are declared before the cores, and members are destroyed in reverse order, so both
    // cores are gone before their directories are removed. Keep this order when adding members.
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    std::unique_ptr<RunningCore> a;
    std::unique_ptr<RunningCore> b;
    std::string idA;
    std::string idB;
};

TEST_F(PeerPair, LinkedPeersListEachOtherWithNameAndPlatform)
{
    link();
    // With true the lookup covers the listed devices and leaves out deleted ones; with false it
    // also finds the record of a deleted device, as DeleteDeviceRules shows.
    const auto onA = a->device(idB, true);
    ASSERT_TRUE(onA);
    EXPECT_EQ(onA->devicename(), "Beta");
    EXPECT_EQ(onA->deviceplatform(), core2host_entity::PLATFORM_LINUX);
    EXPECT_EQ(onA->connectionstatus(), CONNECTION_STATUS_CONNECTED);
    EXPECT_GT(onA->lastconnectedtime(), 0u);
    const auto onB = b->device(idA, true);
    ASSERT_TRUE(onB);
    EXPECT_EQ(onB->devicename(), "Alpha");
    // Only peers: this device is not in its own list.
    EXPECT_EQ(a->devices(false).size(), 1u);
    for (RunningCore* core : {a.get(), b.get()})
        EXPECT_TRUE(
            core->host.waitEvent([](const auto& e) { return isEvent(e, core2host::Event::kConnectedDeviceChanged); }));

    // Already linked: answered at once, no second link.
    EXPECT_EQ(a->code(a->connectTo(*b)), core2host::OK);
    // The same holds from the other end: b has the link as its incoming side, and its own connect
    // request is still answered with OK.
    EXPECT_EQ(b->code(b->connectTo(*a)), core2host::OK);
}

TEST_F(PeerPair, ConnectWithAWrongPeerIdIsRefused)
{
    // The port and address are really b's, so the connection itself comes up and the refusal comes
    // from comparing the requested id with b's certificate. That is a SYSTEM_ERROR, unlike the
    // PARAM_ERROR that ConnectArguments gets for a request that is wrong in itself.
    const auto r = a->connectTo(*b, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(a->code(r), core2host::SYSTEM_ERROR);
    EXPECT_NE(r.metadata().errinfo().find("certificate does not match"), std::string::npos) << r.metadata().errinfo();
    EXPECT_TRUE(a->devices(false).empty());
    // b's end of the refused link has closed.
    pollUntil([&] { return LinkCounts(readCoreLog(homeB.path())).closed != 0; });
    // The poll above ends at the first close it sees and its result is not used; this exact count
    // is what decides. Zero would mean b still holds the refused link, and two would mean a had
    // tried again.
    EXPECT_EQ(LinkCounts(readCoreLog(homeB.path())).closed, 1u);
    EXPECT_TRUE(b->devices(false).empty());
    // The right id still links.
    link();
}

struct BadConnect {
    const char* name;
    // Receives a request that is valid as it stands and spoils one part of it. The own id is
    // passed in because it is known only once the fixture has started its cores.
    void (*fill)(core2host::Request_ConnectPeerByLan&, const std::string& ownId);
};

class ConnectArguments : public PeerPair, public ::testing::WithParamInterface<BadConnect> {};

TEST_P(ConnectArguments, AreParamErrors)
{
    // Starting from a request that would succeed ties the PARAM_ERROR to the one field the case
    // changes.
    core2host::Request_ConnectPeerByLan request;
    request.set_remotepeerid(idB);
    request.set_port(b->port());
    request.add_iplist("127.0.0.1");
    GetParam().fill(request, idA);
    const auto r = a->call([&](auto& q) { *q.mutable_connectpeerbylan() = request; });
    EXPECT_EQ(a->code(r), core2host::PARAM_ERROR) << r.metadata().errinfo();
    EXPECT_FALSE(r.has_connectpeerbylan());
}

// The port travels in a field wide enough for 70000, so the core sees the real value. Cut to 16
// bits it would become 70000 - 65536 = 4464 and look like a usable port, so the range has to be
// checked before any narrowing.
INSTANTIATE_TEST_SUITE_P(
    , ConnectArguments,
    ::testing::Values(BadConnect{"empty_peer_id", [](auto& r, const auto&) { r.set_remotepeerid("  "); }},
                      BadConnect{"own_peer_id", [](auto& r, const auto& own) { r.set_remotepeerid(own); }},
                      BadConnect{"port_zero", [](auto& r, const auto&) { r.set_port(0); }},
                      BadConnect{"port_too_large", [](auto& r, const auto&) { r.set_port(70000); }},
                      BadConnect{"no_address",
                                 [](auto& r, const auto&) {
                                     // The good address is removed first; otherwise it would still
                                     // be tried and the connect would succeed. What remains is a
                                     // list that is not empty but holds nothing usable, and no
                                     // host is set to fall back on.
                                     r.clear_iplist();
                                     r.add_iplist(" ");
                                 }}),
    pelu::test::CaseName());

TEST_F(PeerPair, HostNameIsTriedWhenThereIsNoAddress)
{
    const auto r = a->call([&](auto& q) {
        // No address is added, so the host name is the one way to reach b. The no_address case of
        // ConnectArguments has neither and is refused.
        auto* c = q.mutable_connectpeerbylan();
        c->set_remotepeerid(idB);
        c->set_port(b->port());
        c->set_host("localhost");
    });
    EXPECT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
}

// Lets the race settle before sending anything, because a text sent on the link that is about to
// be dropped could fail without saying anything about the one that stays.
TEST_F(PeerPair, SimultaneousConnectsKeepOneLink)
{
    raceConnects(*a, *b);
    // Whichever link was dropped, one stays and carries text both ways.
    ASSERT_TRUE(waitOneLinkEach(homeA, homeB));
    EXPECT_TRUE(a->waitStatus(idB, CONNECTION_STATUS_CONNECTED));
    EXPECT_TRUE(b->waitStatus(idA, CONNECTION_STATUS_CONNECTED));
    for (auto [from, to] : {std::pair{a.get(), idB}, std::pair{b.get(), idA}}) {
        const auto r = from->call([&](auto& q) {
            q.mutable_sendclipboardtext()->set_destdeviceid(to);
            q.mutable_sendclipboardtext()->set_text("after the race");
        });
        // A send is answered with OK when the other side has acknowledged it;
        // SilentPeerIsDroppedAndUnacknowledgedTextFails shows the opposite. So OK in both
        // directions proves that the remaining link works for both cores.
        EXPECT_EQ(from->code(r), core2host::OK) << r.metadata().errinfo();
    }
    const std::string logs = readCoreLog(homeA.path()) + readCoreLog(homeB.path());
    // Either phrase in either log shows that a second link was noticed and one of the two given
    // up. Whether the connects overlap depends on thread timing, so finding neither is reported as
    // information and does not fail the test.
    const size_t duplicates = logs.find("duplicate of link");
    const size_t replaced = logs.find("replaced by link");
    if (duplicates == std::string::npos && replaced == std::string::npos)
        GTEST_LOG_(INFO) << "the two connects did not overlap this time";
}

struct ClipCase {
    const char* name;
    size_t bytes; // text of this many 'x'
    bool toUnknownDevice;
    core2host::FFIErrorCode expected;
};

class ClipboardRules : public PeerPair, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipboardRules, AreChecked)
{
    link();
    const ClipCase& c = GetParam();
    const std::string text(c.bytes, 'x');
    // 32 characters long like a real id, so the request is refused because no such device is
    // connected and not because of the length of its id.
    const std::string target = c.toUnknownDevice ? std::string(32, 'f') : idB;
    const auto r = a->call([&](auto& q) {
        q.mutable_sendclipboardtext()->set_destdeviceid(target);
        q.mutable_sendclipboardtext()->set_text(text);
    });
    EXPECT_EQ(a->code(r), c.expected) << r.metadata().errinfo();
    // The response carries a result body exactly when the send succeeded; a refused request has
    // just its error code and text.
    EXPECT_EQ(r.has_sendclipboardtext(), c.expected == core2host::OK);
    if (c.expected == core2host::OK) {
        const auto event =
            b->host.waitEvent([](const auto& e) { return isEvent(e, core2host::Event::kClipboardTextReceived); }, 1s);
        ASSERT_TRUE(event);
        // The size is enough here since the text is one repeated character.
        // ClipboardTextArrivesWithTheSendersIdAndName compares the content itself.
        EXPECT_EQ(event->clipboardtextreceived().text().size(), c.bytes);
    }
}

// The limit is inclusive: 1 << 20 = 1048576 bytes go through and 1048577 are refused. The two
// cases sit on either side of it, so an off-by-one in the check fails one of them.
INSTANTIATE_TEST_SUITE_P(, ClipboardRules,
                         ::testing::Values(ClipCase{"empty", 0, false, core2host::PARAM_ERROR},
                                           ClipCase{"one_mebibyte", 1 << 20, false, core2host::OK},
                                           ClipCase{"over_one_mebibyte", (1 << 20) + 1, false, core2host::PARAM_ERROR},
                                           ClipCase{"not_connected", 5, true, core2host::PARAM_ERROR}),
                         pelu::test::CaseName());

TEST_F(PeerPair, ClipboardTextArrivesWithTheSendersIdAndName)
{
    link();
    // Mixes characters of two, three and four bytes in UTF-8 with a line break, so that a
    // conversion or length mistake on the way would change the text that arrives.
    const std::string text = "Grüße 你好 🙂\nsecond line";
    const auto r = a->call([&](auto& q) {
        q.mutable_sendclipboardtext()->set_destdeviceid(idB);
        q.mutable_sendclipboardtext()->set_text(text);
    });
    ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
    const auto event =
        b->host.waitEvent([](const auto& e) { return isEvent(e, core2host::Event::kClipboardTextReceived); });
    ASSERT_TRUE(event);
    const auto& clip = event->clipboardtextreceived();
    EXPECT_EQ(clip.sourcedeviceid(), idA);
    EXPECT_EQ(clip.sourcedevicename(), "Alpha");
    EXPECT_EQ(clip.text(), text);
    EXPECT_GT(clip.timestampms(), 0);
}

TEST_F(PeerPair, RenameRaisesOwnDeviceInfoChangedAndReachesThePeer)
{
    link();
    // Taken before the rename and passed to the wait on b below, which then looks at later events
    // alone. Without it, an event about a raised while linking could pass for the one the rename
    // should cause.
    const size_t eventsOnB = b->host.eventCount();
    const auto r = a->call([](auto& q) { q.mutable_updatedeviceinfo()->set_devicename("  Alpha Renamed  "); });
    ASSERT_EQ(a->code(r), core2host::OK);
    ASSERT_TRUE(r.has_updatedeviceinfo());
    const auto own = a->host.waitEvent([&](const auto& e) {
        return isEvent(e, core2host::Event::kDeviceInfoChanged) && e.deviceinfochanged().deviceid() == idA;
    });
    EXPECT_TRUE(own);
    EXPECT_EQ(a->call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().devicename(),
              "Alpha Renamed");
    const auto remote = b->host.waitEvent(
        [&](const auto& e) {
            return isEvent(e, core2host::Event::kDeviceInfoChanged) && e.deviceinfochanged().deviceid() == idA;
        },
        5s, eventsOnB);
    // The event must have arrived before b's record is read in the next line, because the new name
    // reaches b on its own time after a has already answered the rename.
    ASSERT_TRUE(remote);
    EXPECT_EQ(b->device(idA)->devicename(), "Alpha Renamed");

    // Surrounding whitespace is trimmed from a name, as the rename above shows, so this one has
    // nothing left and is refused.
    const auto blank = a->call([](auto& q) { q.mutable_updatedeviceinfo()->set_devicename(" \t "); });
    EXPECT_EQ(a->code(blank), core2host::PARAM_ERROR);
}

TEST_F(PeerPair, OversizedNamesAreCappedAndLinksStillComeUp)
{
    // This device renamed with a 100 KB name: taken, capped, and its hello still fits.
    const std::string huge(100000, 'x');
    const auto r = a->call([&](auto& q) { q.mutable_updatedeviceinfo()->set_devicename(huge); });
    ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
    // The limit for a device's own name counts code points, while the one for a peer's name below
    // counts bytes. The test names use ASCII letters, where both counts agree, so a string of that
    // many letters is the exact result.
    const std::string capped(pelu::kMaxOwnNameCodePoints, 'x');
    EXPECT_EQ(a->call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().devicename(),
              capped);
    // Linking after the rename is what puts the capped name into the hello; with the link already
    // up it would travel as an update instead.
    link();
    EXPECT_EQ(b->device(idA)->devicename(), capped);

    // A peer's oversized name, in its hello (within the frame bound) and in a later update.
    RawPeer peer;
    ASSERT_TRUE(peer.connectTls(a->port()));
    peer.sendHello({}, std::string(10000, 'h'));
    // Wait for an answer to the hello before going on: the device record looked up below exists
    // once the core has accepted this peer.
    ASSERT_FALSE(peer.readFrames(1000).empty());
    const std::string rawId = peer.peerId().toStdString();
    ASSERT_TRUE(a->waitStatus(rawId, CONNECTION_STATUS_CONNECTED));
    EXPECT_EQ(a->device(rawId)->devicename(), std::string(pelu::kMaxPeerNameBytes, 'h'));
    pelu_wire::Frame update;
    update.mutable_deviceupdate()->set_devicename(std::string(100000, 'u'));
    update.mutable_deviceupdate()->set_platform(5);
    peer.sendFrame(update);
    const std::string cappedUpdate(pelu::kMaxPeerNameBytes, 'u');
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits by reading from the raw peer, up to 50 ms a pass, until the name has changed or ten
    // seconds are over. The expectation after the loop decides, so running out of time fails there
    // and shows the name that was found.
    while (a->device(rawId)->devicename() != cappedUpdate && std::chrono::steady_clock::now() < deadline) {
        peer.readFrames(50);
    }
    EXPECT_EQ(a->device(rawId)->devicename(), cappedUpdate);
}

// A name that would read "Alice…png.exe" with its override applied, in the hello and in an
// update, is kept in the order it was sent, with no invisible characters.
TEST_F(PeerPair, HostileNamesAreCleanedWhereTheyEnter)
{
    RawPeer peer;
    ASSERT_TRUE(peer.connectTls(a->port()));
    // Traced through: the zero-width space between "Al" and "ice" goes, the right-to-left override
    // goes, the ellipsis stays because it is visible, and the zero-width joiner at the end goes.
    // That leaves "Alice", the ellipsis and "gnp.exe".
    peer.sendHello({}, "Al\u200Bice\u202E\u2026gnp.exe\u200D");
    ASSERT_FALSE(peer.readFrames(1000).empty());
    const std::string rawId = peer.peerId().toStdString();
    ASSERT_TRUE(a->waitStatus(rawId, CONNECTION_STATUS_CONNECTED));
    EXPECT_EQ(a->device(rawId)->devicename(), "Alice\u2026gnp.exe");
    pelu_wire::Frame update;
    // The two direction marks around "Bob", the line separator and the tab are all removed and not
    // turned into spaces, so "Bob" and "PC" end up joined as "BobPC".
    update.mutable_deviceupdate()->set_devicename("\u2067Bob\u2069\u2028\tPC");
    update.mutable_deviceupdate()->set_platform(5);
    peer.sendFrame(update);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (a->device(rawId)->devicename() != "BobPC" && std::chrono::steady_clock::now() < deadline)
        peer.readFrames(50);
    EXPECT_EQ(a->device(rawId)->devicename(), "BobPC");
}

TEST(CoreSettings, OversizedStoredOrStartNameIsCappedAtStart)
{
    const std::string huge(100000, 'x');
    const std::string capped(pelu::kMaxOwnNameCodePoints, 'x');
    auto localName = [](RunningCore& core) {
        return core.call([](auto& q) { q.mutable_getlocaldeviceinfo(); })
            .getlocaldeviceinfo()
            .deviceinfo()
            .devicename();
    };
    QTemporaryDir home;
    {
        // The block ends this core's life before the database is opened directly below, so the two
        // do not use the same file at once.
        RunningCore core(home.path().toStdString(), huge);
        EXPECT_EQ(localName(core), capped);
    }
    // A name stored by an earlier version, before names were capped.
    {
        pelu::core::Database db;
        QString error;
        ASSERT_TRUE(db.open(QDir(home.path()).filePath(QStringLiteral("db/pelucore.db")), &error))
            << error.toStdString();
        // Writing the setting straight into the database goes round the cap that a rename applies.
        // The 5000 letters are therefore really stored, and it is the next start that must shorten
        // them.
        ASSERT_TRUE(db.setSetting(QStringLiteral("device_name"), QString::fromStdString(std::string(5000, 'y'))));
    }
    RunningCore core(home.path().toStdString(), "Default");
    // The stored name wins over the "Default" given at this start, and it is capped when it is
    // read.
    EXPECT_EQ(localName(core), std::string(pelu::kMaxOwnNameCodePoints, 'y'));
    RawPeer peer;
    ASSERT_TRUE(peer.connectTls(core.port()));
    peer.sendHello();
    const auto frames = peer.readFrames(3000);
    ASSERT_FALSE(frames.empty());
    // The core's first frame is its hello. Checking it as well shows that peers get the capped
    // name, not just the host asking for local device info.
    EXPECT_EQ(frames.front().hello().devicename(), std::string(pelu::kMaxOwnNameCodePoints, 'y'));
}

// Walks one device through its states: unknown and connected devices cannot be deleted, a
// disconnected one can, and linking again brings a deleted one back into the list.
TEST_F(PeerPair, DeleteDeviceRules)
{
    auto remove = [this](const std::string& id) {
        return a->call([&](auto& q) { q.mutable_deletedevice()->set_deviceid(id); });
    };
    EXPECT_EQ(a->code(remove(idB)), core2host::PARAM_ERROR); // unknown
    link();
    EXPECT_EQ(a->code(remove(idB)), core2host::PARAM_ERROR); // connected

    // Stopped explicitly because deletion needs the device disconnected, and also for the restart
    // below: make_unique builds the new core before the assignment destroys the old one, so the
    // old one must have stopped using homeB by then.
    b->runtime.stop();
    ASSERT_TRUE(a->waitStatus(idB, CONNECTION_STATUS_DISCONNECTED));
    const auto ok = remove(idB);
    EXPECT_EQ(a->code(ok), core2host::OK) << ok.metadata().errinfo();
    EXPECT_TRUE(ok.has_deletedevice());
    EXPECT_FALSE(a->device(idB, true));
    // Old records still find it.
    const auto kept = a->device(idB, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->devicename(), "Beta");

    // Back on the network, it is listed again.
    b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Beta");
    // The new core runs on the same home and so has the same id, which is why idB still names it
    // here.
    link();
    EXPECT_TRUE(a->device(idB, true));
}

TEST_F(PeerPair, StoppedPeerShowsDisconnected)
{
    link();
    // Linking has already raised a kConnectedDeviceChanged event on a. Starting the later wait
    // from this count makes sure that the event found belongs to the disconnect.
    const size_t before = a->host.eventCount();
    b->runtime.stop();
    EXPECT_TRUE(a->waitStatus(idB, CONNECTION_STATUS_DISCONNECTED, 5s));
    EXPECT_TRUE(a->host.waitEvent([](const auto& e) { return isEvent(e, core2host::Event::kConnectedDeviceChanged); },
                                  1s, before));
}

// ---- the listener and bad input ----

struct BadInput {
    const char* name;
    // Returns void because the ASSERT macros may be used only in functions that do.
    void (*act)(RawPeer& peer, uint16_t port);
    // Text that a's log must contain afterwards. It ties the close to the intended check, so a
    // connection that was closed for some other reason does not pass.
    const char* logged;
    int closeWithinMs;
};

// Sends the bytes once the TLS handshake is done, so they reach the frame reader and not the
// handshake. A failed connect returns before anything is written.
void tlsThen(RawPeer& peer, uint16_t port, const QByteArray& bytes)
{
    ASSERT_TRUE(peer.connectTls(port));
    peer.writeRaw(bytes);
}

class ListenerInput : public PeerPair, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ListenerInput, ClosesOnlyThatConnection)
{
    // The real link is set up first, so that there is something the bad connection could disturb.
    // The checks after the close then show that requests, status and clipboard text still work.
    link();
    RawPeer peer;
    GetParam().act(peer, a->port());
    EXPECT_TRUE(peer.waitClosed(GetParam().closeWithinMs));
    // Everything else goes on: requests, and the link to the real peer.
    EXPECT_EQ(a->deviceId(), idA);
    EXPECT_EQ(a->device(idB)->connectionstatus(), CONNECTION_STATUS_CONNECTED);
    const auto r = a->call([&](auto& q) {
        q.mutable_sendclipboardtext()->set_destdeviceid(idB);
        q.mutable_sendclipboardtext()->set_text("still here");
    });
    EXPECT_EQ(a->code(r), core2host::OK);
    EXPECT_NE(readCoreLog(homeA.path()).find(GetParam().logged), std::string::npos) << GetParam().logged;
    // A record of the raw peer may exist, since the oversized_after_hello case is accepted before
    // it misbehaves. What must not remain is a record that says connected.
    EXPECT_FALSE(a->device(peer.peerId().toStdString()) &&
                 a->device(peer.peerId().toStdString())->connectionstatus() == CONNECTION_STATUS_CONNECTED);
}

// Most cases must be closed at once and get 3000 ms. no_hello_in_time sends nothing after the
// handshake, so the core has to let its own waiting time run out first, hence 13000 ms.
INSTANTIATE_TEST_SUITE_P(
    , ListenerInput,
    ::testing::Values(BadInput{"plain_garbage",
                               [](RawPeer& p, uint16_t port) {
                                   // Plain bytes arrive where a TLS handshake is expected, so the
                                   // connection ends as a socket error before any frame is read.
                                   ASSERT_TRUE(p.connectPlain(port));
                                   p.writeRaw(QByteArray("GET / HTTP/1.1\r\n\r\n") + QByteArray(4000, '\x17'));
                               },
                               "closed: socket error", 3000},
                      BadInput{"oversized_length",
                               [](RawPeer& p, uint16_t port) { tlsThen(p, port, QByteArray("\xff\xff\xff\xf0", 4)); },
                               "frame larger than", 3000},
                      BadInput{"unparsable_frame",
                               [](RawPeer& p, uint16_t port) {
                                   // The size is given because the literal starts with zero bytes;
                                   // without it QByteArray would stop at the first one and be
                                   // empty. The first four bytes announce a length of 5 and five
                                   // bytes follow, so the frame passes the size check and fails in
                                   // parsing.
                                   tlsThen(p, port, QByteArray("\x00\x00\x00\x05\x0a\x7f\xff\xff\xff", 9));
                               },
                               "frame does not parse", 3000},
                      BadInput{"first_frame_not_hello",
                               [](RawPeer& p, uint16_t port) {
                                   ASSERT_TRUE(p.connectTls(port));
                                   pelu_wire::Frame f;
                                   // A well-formed frame; what is wrong is that it comes before
                                   // the hello.
                                   f.mutable_heartbeat()->set_sequence(1);
                                   p.sendFrame(f);
                               },
                               "first frame is not a hello", 3000},
                      BadInput{"hello_claims_another_id",
                               [](RawPeer& p, uint16_t port) {
                                   ASSERT_TRUE(p.connectTls(port));
                                   p.sendHello(QStringLiteral("0123456789abcdef0123456789abcdef"));
                               },
                               "hello claims peer id", 3000},
                      BadInput{"no_client_certificate",
                               [](RawPeer& p, uint16_t port) { ASSERT_TRUE(p.connectTls(port, false)); },
                               "no usable certificate", 3000},
                      BadInput{"oversized_after_hello",
                               [](RawPeer& p, uint16_t port) {
                                   ASSERT_TRUE(p.connectTls(port));
                                   p.sendHello();
                                   // Reading the core's answer first makes sure the hello was
                                   // handled, so the length that follows meets the size check of a
                                   // link already accepted and not the one for a first frame.
                                   p.readFrames(1000);
                                   p.writeRaw(QByteArray("\x7f\xff\xff\xff", 4));
                               },
                               "frame larger than", 3000},
                      BadInput{"no_hello_in_time", [](RawPeer& p, uint16_t port) { ASSERT_TRUE(p.connectTls(port)); },
                               "no hello within", 13000}),
    pelu::test::CaseName());

TEST_F(PeerPair, SilentPeerIsDroppedAndUnacknowledgedTextFails)
{
    RawPeer peer;
    ASSERT_TRUE(peer.connectTls(a->port()));
    peer.sendHello();
    const auto hello = peer.readFrames(3000);
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello.front().hello().peerid(), idA);
    const std::string rawId = peer.peerId().toStdString();
    ASSERT_TRUE(a->waitStatus(rawId, CONNECTION_STATUS_CONNECTED));
    EXPECT_EQ(a->device(rawId)->devicename(), "raw-peer");

    // It never acknowledges: the send fails after its 5 s.
    const auto start = std::chrono::steady_clock::now();
    // The call blocks until the core gives up on the acknowledgement. The result is SYSTEM_ERROR,
    // whereas a target that is not connected is refused with PARAM_ERROR in ClipboardRules.
    const auto r = a->call([&](auto& q) {
        q.mutable_sendclipboardtext()->set_destdeviceid(rawId);
        q.mutable_sendclipboardtext()->set_text("anyone there?");
    });
    EXPECT_EQ(a->code(r), core2host::SYSTEM_ERROR);
    // The bound is half a second under the 5 s wait, to allow for timer slack. An immediate
    // failure, for instance on a link already lost, would be far below it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
    // And as it stays silent, the heartbeat gives it up.
    EXPECT_TRUE(a->waitStatus(rawId, CONNECTION_STATUS_DISCONNECTED, 20s));
    EXPECT_NE(readCoreLog(homeA.path()).find("nothing heard for"), std::string::npos);
}

// The link is given up once it has heard nothing for its silence, not at the heartbeat after it.
TEST(LinkSilence, EndsTheLinkWhenItIsDue)
{
    QTemporaryDir home;
    pelu::core::LinkTimings timings;
    // At the 3000 ms heartbeat the peer has been silent for less than 3100 ms, so the link is not
    // yet due. If silence were checked at heartbeats alone, the next chance would be 6000 ms; a
    // value from 3100 to 4999 shows that the link ended on its own deadline.
    timings.heartbeatMs = 3000;
    timings.silenceMs = 3100;
    RunningCore core(pelu::test::initParams(home.path().toStdString(), "A"), timings);
    RawPeer peer;
    ASSERT_TRUE(peer.link(core.port()));
    const std::string rawId = peer.peerId().toStdString();
    ASSERT_TRUE(core.waitStatus(rawId, CONNECTION_STATUS_CONNECTED));
    ASSERT_TRUE(core.waitStatus(rawId, CONNECTION_STATUS_DISCONNECTED));
    // The line names how long it was silent: its silence, not the next heartbeat's 6000 ms.
    const std::string log = readCoreLog(home.path());
    const size_t at = log.find("nothing heard for ");
    ASSERT_NE(at, std::string::npos);
    // stoi reads the digits and stops at the first other character, so the rest of the log after
    // the number does no harm.
    const int quietMs = std::stoi(log.substr(at + std::strlen("nothing heard for ")));
    EXPECT_GE(quietMs, timings.silenceMs);
    EXPECT_LT(quietMs, 5000);
}

// ---- settings ----

TEST(CoreSettings, RenameAndDownloadFolderSurviveARestart)
{
    QTemporaryDir home;
    const QString folder = QDir(home.path()).filePath(QStringLiteral("chosen/inbox"));
    {
        // The first core lives in this block alone, so the second one starts on the same home
        // after it has gone and can know the choices only from what was stored.
        RunningCore core(home.path().toStdString(), "First Name");
        EXPECT_EQ(core.code(core.call([](auto& q) { q.mutable_updatedeviceinfo()->set_devicename("Renamed"); })),
                  core2host::OK);
        const auto r =
            core.call([&](auto& q) { q.mutable_updateappsetting()->set_downloadpath(folder.toStdString()); });
        EXPECT_EQ(core.code(r), core2host::OK) << r.metadata().errinfo();
        EXPECT_TRUE(r.has_updateappsetting());
    }
    // New defaults on the second start do not override what was chosen.
    RunningCore core(home.path().toStdString(), "Default Again");
    EXPECT_EQ(core.call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().devicename(),
              "Renamed");
    EXPECT_EQ(core.call([](auto& q) { q.mutable_getappsetting(); }).getappsetting().appsetting().downloadpath(),
              folder.toStdString());
}

TEST(CoreSettings, FirstStartTakesTheStartParameters)
{
    QTemporaryDir home;
    // The start name is trimmed at its ends like a renamed one, while the space inside it stays.
    RunningCore core(home.path().toStdString(), "  Spaced Name ");
    EXPECT_EQ(core.call([](auto& q) { q.mutable_getlocaldeviceinfo(); }).getlocaldeviceinfo().deviceinfo().devicename(),
              "Spaced Name");
    EXPECT_EQ(core.call([](auto& q) { q.mutable_getappsetting(); }).getappsetting().appsetting().downloadpath(),
              home.path().toStdString() + "/Downloads");
}

struct DownloadCase {
    const char* name;
    // A function and not a string, because the temporary home it builds on exists only once the
    // test is running.
    std::string (*path)(const QTemporaryDir& home);
    core2host::FFIErrorCode expected;
};

class DownloadFolder : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadFolder, MustBeAbsoluteCreatableAndWritable)
{
    QTemporaryDir home;
    // An ordinary file that stands in the way for two cases: below_a_file needs it as a parent and
    // is_a_file as the folder itself. It is made for each case but matters to those two.
    QFile file(QDir(home.path()).filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RunningCore core(home.path().toStdString());
    // Remembered so that a refused update can be shown to leave the setting as it was.
    const std::string before =
        core.call([](auto& q) { q.mutable_getappsetting(); }).getappsetting().appsetting().downloadpath();
    const std::string path = GetParam().path(home);
    const auto r = core.call([&](auto& q) { q.mutable_updateappsetting()->set_downloadpath(path); });
    EXPECT_EQ(core.code(r), GetParam().expected) << r.metadata().errinfo();
    const std::string after =
        core.call([](auto& q) { q.mutable_getappsetting(); }).getappsetting().appsetting().downloadpath();
    if (GetParam().expected == core2host::OK) {
        EXPECT_TRUE(QDir(QString::fromStdString(path)).exists());
        // Compared as QDir and not as text, so that a path given as ".../w/" and one reported as
        // ".../w" count as the same folder.
        EXPECT_EQ(QDir(QString::fromStdString(after)), QDir(QString::fromStdString(path)));
        // The write test leaves nothing behind.
        EXPECT_TRUE(QDir(QString::fromStdString(path))
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty());
    } else {
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , DownloadFolder,
    ::testing::Values(
        DownloadCase{"new_nested_folder", [](const QTemporaryDir& h) { return h.path().toStdString() + "/x/y/z"; },
                     core2host::OK},
        DownloadCase{"trailing_separator", [](const QTemporaryDir& h) { return h.path().toStdString() + "/w/"; },
                     core2host::OK},
        DownloadCase{"empty", [](const QTemporaryDir&) { return std::string(); }, core2host::PARAM_ERROR},
        DownloadCase{"relative", [](const QTemporaryDir&) { return std::string("relative/dir"); },
                     core2host::PARAM_ERROR},
        DownloadCase{"below_a_file", [](const QTemporaryDir& h) { return h.path().toStdString() + "/a-file/sub"; },
                     core2host::PARAM_ERROR},
        DownloadCase{"is_a_file", [](const QTemporaryDir& h) { return h.path().toStdString() + "/a-file"; },
                     core2host::PARAM_ERROR}),
    pelu::test::CaseName());

TEST(CorePeerInfo, NamesThePeerIdAndTheRealListenPort)
{
    QTemporaryDir home;
    RunningCore core(home.path().toStdString());
    const auto r = core.call([](auto& q) { q.mutable_getlocalpeerinfo(); });
    ASSERT_EQ(core.code(r), core2host::OK);
    const auto& info = r.getlocalpeerinfo();
    EXPECT_EQ(info.peerid(), core.deviceId());
    // Must hold before the port is used below: zero would mean that no real port was reported, and
    // the probe would have nothing to connect to.
    ASSERT_GT(info.listenport(), 0u);
    // Loopback would lead another machine back to itself, so it has no place among the addresses
    // offered to peers. An empty list passes, as on a machine without a network.
    for (const auto& addr : info.addrs())
        EXPECT_NE(addr, "127.0.0.1");
    RawPeer probe;
    // Connecting to the reported port proves that the core really listens there.
    EXPECT_TRUE(probe.connectTls(static_cast<uint16_t>(info.listenport())));
}

} // namespace

// The race is decided in both orders of arrival; the link that stays never goes down, so each
// side reports the peer once.
TEST(SimultaneousConnects, NeverTakeThePeerDown)
{
    // Which connect arrives first is up to timing, so the race is repeated. Each round has new
    // homes, since the link and event counts are taken over a core's whole log and life.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        QTemporaryDir homeA;
        QTemporaryDir homeB;
        RunningCore a(homeA.path().toStdString(), "Alpha");
        RunningCore b(homeB.path().toStdString(), "Beta");
        raceConnects(a, b);
        ASSERT_TRUE(waitOneLinkEach(homeA, homeB));
        EXPECT_TRUE(a.waitStatus(b.deviceId(), CONNECTION_STATUS_CONNECTED));
        EXPECT_TRUE(b.waitStatus(a.deviceId(), CONNECTION_STATUS_CONNECTED));
        for (RunningCore* core : {&a, &b}) {
            // One change means that the peer came up and stayed. Had the surviving link been lost
            // and made again, there would be further changes for the loss and the return.
            size_t changes = 0;
            for (const auto& e : core->host.events())
                changes += isEvent(e, core2host::Event::kConnectedDeviceChanged) ? 1 : 0;
            EXPECT_EQ(changes, 1u);
        }
        const std::string logs = readCoreLog(homeA.path()) + readCoreLog(homeB.path());
        EXPECT_EQ(logs.find("no longer linked"), std::string::npos) << logs;
    }
}
