// A peer of the previous protocol version (a Qt TLS peer of the harness announcing it), which
// neither sends nor heeds a Continue's attempt. A transfer with it is cut short by its leaving;
// a Continue pressed on either side is refused at once with the older version named, the
// transfer stays paused on the core, and the core asks nothing of the older peer that would make
// it stream data the core then drops.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "case_name.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "test_files.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::RunningCore;
using Action = pelu_wire::TransferControl;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

constexpr uint32_t kPreviousVersion = pelu::core::kOldestContinueVersion - 1;
constexpr uint64_t kFileBytes = 256 * 1024;
constexpr uint64_t kChunkBytes = 64 * 1024;
// The older peer's id of the transfer it sends, and the id it names as the receiver.
constexpr uint64_t kWireId = 41;
constexpr uint64_t kItsReceiverId = 7;

enum class CoreSide { Sender, Receiver };
enum class Pressed { OnTheCore, OnTheOlderPeer };

struct OlderCase {
    const char* name;
    CoreSide core;
    Pressed pressed;
};

void PrintTo(const OlderCase& c, std::ostream* os)
{
    *os << c.name;
}

class OlderPeer : public ::testing::TestWithParam<OlderCase> {
protected:
    void SetUp() override
    {
        auto params = pelu::test::initParams(home.path().toStdString(), "Core");
        // A send from the core is still on its way when the older peer leaves.
        params.set_sendratelimit(256 * 1024);
        core = std::make_unique<RunningCore>(params);
        older.setProtocolVersion(kPreviousVersion);
        ASSERT_TRUE(older.link(core->port()));
        ASSERT_TRUE(core->waitStatus(peerId(), CONNECTION_STATUS_CONNECTED));
    }

    std::string peerId() const { return older.peerId().toStdString(); }
    bool sending() const { return GetParam().core == CoreSide::Sender; }
    // The transfer as the wire names it: by its sender's id.
    uint64_t wireId() const { return sending() ? coreWireId : kWireId; }

    TransferStatus status()
    {
        if (sending())
            return core->call([&](auto& q) { q.mutable_getsendrecord()->set_transferid(id); })
                .getsendrecord()
                .sendrecord()
                .status();
        return core->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
            .getreceiverecord()
            .receiverecord()
            .status();
    }

    uint64_t received()
    {
        return core->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
            .getreceiverecord()
            .receiverecord()
            .transferringcontext()
            .transferredsize();
    }

    // The older peer offers a file and sends half of it.
    void receiveHalf()
    {
        const pelu_wire::Frame offer = pelu::test::fileOffer(kWireId, kFileBytes);
        const size_t from = core->host.eventCount();
        older.sendFrame(offer);
        const auto e = core->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, from);
        ASSERT_TRUE(e);
        id = e->newreceivedrecord().transferid();
        ASSERT_EQ(core->code(core->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })),
                  core2host::OK);
        ASSERT_TRUE(older.waitFrame(
            [](const auto& fr) { return fr.has_control() && fr.control().action() == Action::ACCEPT; }, 30000));
        for (uint64_t at = 0; at < kFileBytes / 2; at += kChunkBytes) {
            pelu_wire::Frame chunk;
            auto* c = chunk.mutable_chunk();
            c->set_transferid(kWireId);
            c->set_fileid(1);
            c->set_offset(at);
            c->set_data(std::string(kChunkBytes, 'o'));
            older.sendFrame(chunk);
        }
        ASSERT_TRUE(pollUntil([&] { return received() >= kFileBytes / 2; }));
    }

    // The core sends a file; the older peer accepts it and takes its first data.
    void sendSome()
    {
        pelu::test::writeFile(source.filePath("a.bin"), QByteArray(8 * 1024 * 1024, 'c'));
        const auto r = core->call([&](auto& q) {
            auto* s = q.mutable_sendfile();
            s->set_destdeviceid(peerId());
            s->set_protocolversion(2);
            auto* w = s->add_waitsenditems();
            w->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
            w->mutable_file()->set_absolutefilepath(source.filePath("a.bin").toStdString());
        });
        ASSERT_EQ(core->code(r), core2host::OK) << r.metadata().errinfo();
        id = r.sendfile().transferid();
        const auto offer = older.waitFrame([](const auto& fr) { return fr.has_offer(); }, 30000);
        ASSERT_TRUE(offer);
        coreWireId = offer->offer().transferid();
        older.sendFrame(control(Action::ACCEPT));
        ASSERT_TRUE(older.waitFrame([](const auto& fr) { return fr.has_chunk(); }, 30000));
    }

    // A control of the transfer from the older peer, as its build sends them (no attempt).
    pelu_wire::Frame control(Action::Action action, bool resync = false)
    {
        pelu_wire::Frame frame;
        auto* c = frame.mutable_control();
        c->set_transferid(wireId());
        c->set_action(action);
        c->set_fromreceiver(sending());
        if (sending())
            c->set_receivertransferid(kItsReceiverId);
        c->set_resync(resync);
        if (resync && sending()) {
            auto* from = c->add_resumefrom();
            from->set_fileid(1);
            from->set_offset(kChunkBytes);
        }
        return frame;
    }

    // The older peer leaves; the transfer pauses on the core; the peer links again.
    void leaveAndComeBack()
    {
        older.leave();
        ASSERT_TRUE(pollUntil([&] { return status() == TRANSFER_STATUS_PAUSED; }));
        ASSERT_TRUE(older.link(core->port()));
        ASSERT_TRUE(core->waitStatus(peerId(), CONNECTION_STATUS_CONNECTED));
    }

    // Every frame the core sent until it answered a probe sent now: the resume of a transfer it
    // never had, which it answers with FAIL after whatever it sent before.
    std::vector<pelu_wire::Frame> framesUntilProbed()
    {
        pelu_wire::Frame probe;
        probe.mutable_control()->set_transferid(9000 + ++probes);
        probe.mutable_control()->set_action(Action::RESUME);
        older.sendFrame(probe);
        std::vector<pelu_wire::Frame> seen;
        const uint64_t probed = probe.control().transferid();
        const bool answered = older
                                  .waitFrame(
                                      [&](const pelu_wire::Frame& f) {
                                          seen.push_back(f);
                                          return f.has_control() && f.control().transferid() == probed;
                                      },
                                      30000)
                                  .has_value();
        EXPECT_TRUE(answered) << "the probe was not answered";
        return seen;
    }

    QTemporaryDir home;
    QTemporaryDir source;
    std::unique_ptr<RunningCore> core;
    RawPeer older;
    uint64_t id = 0;
    uint64_t coreWireId = 0;
    int probes = 0;
};

TEST_P(OlderPeer, ContinueIsRefusedAtOnceNamingTheVersionAndStaysPaused)
{
    if (sending())
        sendSome();
    else
        receiveHalf();
    ASSERT_FALSE(HasFatalFailure());
    leaveAndComeBack();
    ASSERT_FALSE(HasFatalFailure());
    framesUntilProbed();

    if (GetParam().pressed == Pressed::OnTheCore) {
        const auto started = std::chrono::steady_clock::now();
        const auto r = core->call([&](auto& q) {
            if (sending())
                q.mutable_resumesendfile()->set_transferid(id);
            else
                q.mutable_resumereceivefile()->set_transferid(id);
        });
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_EQ(core->code(r), core2host::SYSTEM_ERROR);
        EXPECT_NE(r.metadata().errinfo().find("older version (peer protocol " + std::to_string(kPreviousVersion)),
                  std::string::npos)
            << r.metadata().errinfo();
    } else {
        // It asks for the offsets (the core sending) or gives them (the core receiving), and
        // would go on at once: it is told to stay paused.
        older.sendFrame(control(Action::RESUME, true));
        const auto answer = older.waitFrame(
            [&](const auto& f) { return f.has_control() && f.control().transferid() == wireId(); }, 30000);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->control().action(), Action::PAUSE) << answer->ShortDebugString();
    }

    for (const pelu_wire::Frame& f : framesUntilProbed()) {
        EXPECT_FALSE(f.has_chunk()) << "data went to the older peer";
        EXPECT_FALSE(f.has_control() && f.control().action() == Action::RESUME && f.control().transferid() == wireId())
            << "the older peer was asked to go on: " << f.ShortDebugString();
    }
    EXPECT_EQ(status(), TRANSFER_STATUS_PAUSED);
    const std::string log = pelu::test::readCoreLog(home.path());
    EXPECT_NE(log.find("which speaks peer protocol " + std::to_string(kPreviousVersion) + ", older than"),
              std::string::npos)
        << "no line names the older version";
}

INSTANTIATE_TEST_SUITE_P(
    , OlderPeer,
    ::testing::Values(OlderCase{"core_receives_continued_here", CoreSide::Receiver, Pressed::OnTheCore},
                      OlderCase{"core_receives_continued_there", CoreSide::Receiver, Pressed::OnTheOlderPeer},
                      OlderCase{"core_sends_continued_here", CoreSide::Sender, Pressed::OnTheCore},
                      OlderCase{"core_sends_continued_there", CoreSide::Sender, Pressed::OnTheOlderPeer}),
    pelu::test::CaseName());

} // namespace
