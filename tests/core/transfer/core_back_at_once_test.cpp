// A side of a transfer killed (SIGKILL of its pelu-peer) while nothing of its end gets through,
// as when a machine loses power: the link to it runs through a relay that stops passing bytes
// first, so the other side hears no FIN. It starts again and links anew, directly, long before
// the other side's silence timeout: the new link takes over from the old one. The transfer then
// stands paused on both sides, and a Continue on either side completes it. And a STANDING that
// comes for a transfer a core still runs (its peer lost a link the core did not see end) pauses
// it there too, and is answered with the core's own. A device back at once ends the offers
// left unanswered on both sides, a connect to where it is now dials it, and a frame for a
// transfer a core has ended is answered with its end.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "case_name.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "link_relay.h"
#include "peer_process.h"
#include "test_files.h"

using namespace std::chrono_literals;
using pelu::test::LinkRelay;
using pelu::test::PeerProcess;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::readFile;
using pelu::test::RunningCore;
using Action = pelu_wire::TransferControl;
using pelu::test::writeFile;

namespace {

// At 1 MB/s the file takes about 8 s: it is under way when the victim is killed.
constexpr qsizetype kFileBytes = 8 * 1024 * 1024;
constexpr int kSendRate = 1024 * 1024;

enum class Side { Sender, Receiver };

void PrintTo(Side side, std::ostream* os)
{
    *os << (side == Side::Sender ? "sender" : "receiver");
}

struct BackCase {
    const char* name;
    Side victim;
    // The side whose user presses Continue once both stand paused.
    Side continues;
};

void PrintTo(const BackCase& c, std::ostream* os)
{
    *os << c.name;
}

// Two pelu-peer processes, 0 named A and 1 named B, each with a home of its own.
class PeerPair : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!HasFailure())
            return;
        for (int i : {0, 1}) {
            const QStringList lines = QString::fromStdString(pelu::test::readCoreLog(homes[i].path())).split('\n');
            std::cerr << "---- " << (i == 0 ? "A" : "B") << " log, last lines\n"
                      << lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join('\n').toStdString() << "\n";
        }
    }

    PeerProcess& peer(int i) { return *peers_[i]; }

    bool start(int i, const QStringList& extraArgs = {})
    {
        peers_[i] = std::make_unique<PeerProcess>();
        return peers_[i]->start(
            homes[i].path(),
            QStringList{QStringLiteral("--name"), i == 0 ? QStringLiteral("A") : QStringLiteral("B")} + extraArgs);
    }

    // `from` links to the other at the port given; both list each other connected.
    bool link(int from, quint16 port)
    {
        PeerProcess& a = peer(from);
        PeerProcess& b = peer(1 - from);
        const auto linked = a.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(b.peerId()).arg(port));
        if (!linked || *linked != QLatin1String("ok connect"))
            return false;
        for (PeerProcess* p : {&a, &b}) {
            const QString other = p == &a ? b.peerId() : a.peerId();
            if (!pollUntil(
                    [&] {
                        for (const QString& d : p->devices(true))
                            if (PeerProcess::field(d, "id") == other &&
                                PeerProcess::field(d, "status") == QLatin1String("CONNECTION_STATUS_CONNECTED"))
                                return true;
                        return false;
                    },
                    30s))
                return false;
        }
        return true;
    }

    // `from` offers the file to the other; the ids of the transfer on both sides, 0 on failure.
    std::pair<uint64_t, uint64_t> offer(int from, const QString& path)
    {
        PeerProcess& to = peer(1 - from);
        qsizetype line = to.lineCount();
        const auto sent = peer(from).command(QStringLiteral("send %1 --to %2").arg(path, to.peerId()));
        if (!sent || !sent->startsWith(QLatin1String("ok send")))
            return {};
        const auto offered = to.waitLine(QStringLiteral("^event newReceivedRecord "), 30s, &line);
        if (!offered)
            return {};
        return {PeerProcess::field(*sent, "id").toULongLong(), PeerProcess::field(*offered, "id").toULongLong()};
    }

    // The status of a transfer of that side, and the bytes it has done.
    QString status(int i, bool sent, uint64_t id, qint64* done = nullptr)
    {
        PeerProcess& p = peer(i);
        const QString kind = sent ? QStringLiteral("sent") : QStringLiteral("received");
        qsizetype from = p.lineCount();
        if (!p.command(QStringLiteral("record %1 %2").arg(kind).arg(id)))
            return {};
        QString found;
        for (; from < p.lines().size(); ++from) {
            const QString& line = p.lines().at(from);
            if (line.startsWith(QStringLiteral("record %1 id=%2 ").arg(kind).arg(id))) {
                found = PeerProcess::field(line, "status");
                if (done)
                    *done = PeerProcess::field(line, "done").toLongLong();
            }
        }
        return found;
    }

    QTemporaryDir homes[2];
    std::unique_ptr<PeerProcess> peers_[2];
};

class BackAtOnce : public PeerPair, public ::testing::WithParamInterface<BackCase> {
protected:
    void SetUp() override
    {
        QByteArray bytes(kFileBytes, Qt::Uninitialized);
        QRandomGenerator gen(7);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(gen.generate() & 0xff);
        writeFile(source.filePath("big.bin"), bytes);
    }

    static int index(Side side) { return side == Side::Sender ? 0 : 1; }
    PeerProcess& peer(Side side) { return PeerPair::peer(index(side)); }

    bool start(Side side)
    {
        QStringList args;
        if (side == Side::Sender)
            args << QStringLiteral("--send-rate") << QString::number(kSendRate);
        return PeerPair::start(index(side), args);
    }

    bool link(Side from, quint16 port) { return PeerPair::link(index(from), port); }

    QString status(Side side, qint64* done = nullptr)
    {
        return PeerPair::status(index(side), side == Side::Sender, side == Side::Sender ? sentId : receivedId, done);
    }

    QTemporaryDir source;
    uint64_t sentId = 0;
    uint64_t receivedId = 0;
};

TEST_P(BackAtOnce, BothSidesPauseAndAContinueCompletes)
{
    const BackCase& c = GetParam();
    const Side survivor = c.victim == Side::Sender ? Side::Receiver : Side::Sender;
    ASSERT_TRUE(start(Side::Receiver));
    ASSERT_TRUE(start(Side::Sender));
    // The victim reaches the survivor through the relay, which holds its FIN back later.
    LinkRelay relay(peer(survivor).port());
    ASSERT_TRUE(link(c.victim, relay.port()));

    PeerProcess& a = peer(Side::Sender);
    PeerProcess& b = peer(Side::Receiver);
    qsizetype from = b.lineCount();
    const auto sent = a.command(QStringLiteral("send %1 --to %2").arg(source.filePath("big.bin"), b.peerId()));
    ASSERT_TRUE(sent && sent->startsWith(QLatin1String("ok send"))) << sent.value_or("").toStdString();
    sentId = PeerProcess::field(*sent, "id").toULongLong();
    const auto offered = b.waitLine(QStringLiteral("^event newReceivedRecord "), 30s, &from);
    ASSERT_TRUE(offered);
    receivedId = PeerProcess::field(*offered, "id").toULongLong();
    const auto accepted = b.command(QStringLiteral("accept %1").arg(receivedId));
    ASSERT_TRUE(accepted && accepted->startsWith(QLatin1String("ok accept"))) << accepted.value_or("").toStdString();
    ASSERT_TRUE(pollUntil(
        [&] {
            qint64 done = 0;
            return status(Side::Receiver, &done) == "TRANSFER_STATUS_TRANSFERRING" && done > 0;
        },
        30s));

    relay.cut();
    peer(c.victim).kill();
    ASSERT_TRUE(start(c.victim));
    // Directly this time: the new link takes over from the one the relay holds open.
    ASSERT_TRUE(link(c.victim, peer(survivor).port()));
    EXPECT_EQ(status(c.victim), "TRANSFER_STATUS_PAUSED");
    ASSERT_TRUE(pollUntil([&] { return status(survivor) == "TRANSFER_STATUS_PAUSED"; }, 60s))
        << "the survivor is " << status(survivor).toStdString();

    const auto resumed = c.continues == Side::Sender
        ? peer(Side::Sender).command(QStringLiteral("resume-send %1").arg(sentId))
        : peer(Side::Receiver).command(QStringLiteral("resume-receive %1").arg(receivedId));
    ASSERT_TRUE(resumed && resumed->startsWith(QLatin1String("ok "))) << resumed.value_or("").toStdString();
    ASSERT_TRUE(pollUntil([&] { return status(Side::Receiver) == "TRANSFER_STATUS_COMPLETED"; }, 120s));
    ASSERT_TRUE(pollUntil([&] { return status(Side::Sender) == "TRANSFER_STATUS_COMPLETED"; }, 60s));
    const QString received = homes[1].path() + QStringLiteral("/Downloads/big.bin");
    EXPECT_TRUE(readFile(received) == readFile(source.filePath("big.bin"))) << received.toStdString();
    EXPECT_EQ(QDir(homes[1].path() + QStringLiteral("/Downloads")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(, BackAtOnce,
                         ::testing::Values(BackCase{"sender_continued_there", Side::Sender, Side::Sender},
                                           BackCase{"sender_continued_at_the_receiver", Side::Sender, Side::Receiver},
                                           BackCase{"receiver_continued_there", Side::Receiver, Side::Receiver},
                                           BackCase{"receiver_continued_at_the_sender", Side::Receiver, Side::Sender}),
                         pelu::test::CaseName());

// A device killed and started again at once, while its link to the other (which the other
// started a moment before) is held open by a relay: its new link is not a crossing link of a
// simultaneous connect. What each had offered the other, unanswered, ends on both sides.
TEST_F(PeerPair, OffersUnansweredEachWayEndOnBothSidesWhenOneIsBackAtOnce)
{
    QTemporaryDir source;
    writeFile(source.filePath("a.txt"), QByteArray(64 * 1024, 'a'));
    ASSERT_TRUE(start(0));
    ASSERT_TRUE(start(1));
    // The smaller id's link wins a simultaneous connect: the victim's new link takes over.
    const int victim = peer(0).peerId() < peer(1).peerId() ? 0 : 1;
    const int survivor = 1 - victim;
    LinkRelay relay(peer(victim).port());
    ASSERT_TRUE(link(survivor, relay.port()));
    const auto fromSurvivor = offer(survivor, source.filePath("a.txt"));
    ASSERT_NE(fromSurvivor.second, 0u);
    const auto fromVictim = offer(victim, source.filePath("a.txt"));
    ASSERT_NE(fromVictim.second, 0u);

    relay.cut();
    peer(victim).kill();
    ASSERT_TRUE(start(victim));
    ASSERT_TRUE(link(victim, peer(survivor).port()));
    struct Record {
        int side;
        bool sent;
        uint64_t id;
    };
    const Record records[] = {{survivor, true, fromSurvivor.first},
                              {victim, false, fromSurvivor.second},
                              {victim, true, fromVictim.first},
                              {survivor, false, fromVictim.second}};
    for (const Record& r : records) {
        QString now;
        EXPECT_TRUE(pollUntil(
            [&] {
                now = status(r.side, r.sent, r.id);
                return now == "TRANSFER_STATUS_FAILED" || now == "TRANSFER_STATUS_CANCELLED";
            },
            30s))
            << (r.side == survivor ? "survivor" : "victim") << (r.sent ? " sent " : " received ") << r.id << ": "
            << now.toStdString();
    }
    // Linked on: an offer now goes through.
    const auto again = offer(survivor, source.filePath("a.txt"));
    EXPECT_NE(again.second, 0u);
}

// The receiver killed behind a relay that holds its link open and started again elsewhere: a
// connect to where it is now dials it, and a file offered right then (once the connect is
// answered, or while it dials) reaches it.
class StaleLink : public PeerPair, public ::testing::WithParamInterface<bool> {};

TEST_P(StaleLink, AConnectToTheNewAddressDialsItAndAnOfferThenReachesTheDevice)
{
    const bool offerWhileDialling = GetParam();
    QTemporaryDir source;
    QByteArray bytes(256 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(11);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(gen.generate() & 0xff);
    writeFile(source.filePath("b.bin"), bytes);
    ASSERT_TRUE(start(0));
    ASSERT_TRUE(start(1));
    LinkRelay relay(peer(1).port());
    ASSERT_TRUE(link(0, relay.port()));

    relay.cut();
    peer(1).kill();
    ASSERT_TRUE(start(1));
    const QString connect = QStringLiteral("connect %1 %2 127.0.0.1").arg(peer(1).peerId()).arg(peer(1).port());
    qsizetype from = peer(0).lineCount();
    if (offerWhileDialling) {
        peer(0).send(connect);
    } else {
        const auto connected = peer(0).command(connect);
        ASSERT_TRUE(connected && *connected == QLatin1String("ok connect")) << connected.value_or("").toStdString();
    }
    const auto [sentId, receivedId] = offer(0, source.filePath("b.bin"));
    ASSERT_NE(receivedId, 0u) << "the offer never reached the receiver; the sender's is "
                              << status(0, true, sentId).toStdString();
    const auto accepted = peer(1).command(QStringLiteral("accept %1").arg(receivedId));
    ASSERT_TRUE(accepted && accepted->startsWith(QLatin1String("ok accept"))) << accepted.value_or("").toStdString();
    EXPECT_TRUE(pollUntil([&] { return status(1, false, receivedId) == "TRANSFER_STATUS_COMPLETED"; }, 60s));
    EXPECT_TRUE(pollUntil([&] { return status(0, true, sentId) == "TRANSFER_STATUS_COMPLETED"; }, 60s));
    EXPECT_TRUE(readFile(homes[1].path() + QStringLiteral("/Downloads/b.bin")) == bytes);
    if (offerWhileDialling) {
        const auto connected = peer(0).waitLine(QStringLiteral("^(ok|error) connect"), 30s, &from);
        EXPECT_TRUE(connected && *connected == QLatin1String("ok connect")) << connected.value_or("").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(, StaleLink, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
    return param.param ? std::string("offered_while_it_dials") : std::string("offered_once_it_is_answered");
});

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// The core's host sends the file to the peer.
core2host::FFIResponse sendFile(RunningCore& core, const QString& peerId, const QString& path)
{
    return core.call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(peerId.toStdString());
        s->set_protocolversion(2);
        auto* w = s->add_waitsenditems();
        w->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);
        w->mutable_file()->set_absolutefilepath(path.toStdString());
    });
}

class StandingWhileRunning : public ::testing::TestWithParam<Side> {
protected:
    void SetUp() override
    {
        auto params = pelu::test::initParams(home.path().toStdString(), "Core");
        // A send of the core's is still under way when the STANDING comes.
        params.set_sendratelimit(256 * 1024);
        core = std::make_unique<RunningCore>(params);
        ASSERT_TRUE(peer.link(core->port()));
        ASSERT_TRUE(core->waitStatus(peer.peerId().toStdString(), core2host_entity::CONNECTION_STATUS_CONNECTED));
    }

    bool coreSends() const { return GetParam() == Side::Sender; }

    core2host_entity::TransferStatus status()
    {
        if (coreSends())
            return core->call([&](auto& q) { q.mutable_getsendrecord()->set_transferid(id); })
                .getsendrecord()
                .sendrecord()
                .status();
        return core->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
            .getreceiverecord()
            .receiverecord()
            .status();
    }

    pelu_wire::Frame control(Action::Action action)
    {
        pelu_wire::Frame frame;
        auto* c = frame.mutable_control();
        c->set_transferid(wireId);
        c->set_action(action);
        c->set_fromreceiver(coreSends());
        if (coreSends())
            c->set_receivertransferid(kPeersReceiverId);
        return frame;
    }

    // The core sends a file, which the peer accepts and begins to take.
    void coreSendsAFile()
    {
        writeFile(source.filePath("a.bin"), QByteArray(8 * 1024 * 1024, 'c'));
        const auto r = sendFile(*core, peer.peerId(), source.filePath("a.bin"));
        ASSERT_EQ(core->code(r), core2host::OK) << r.metadata().errinfo();
        id = r.sendfile().transferid();
        const auto offer = peer.waitFrame([](const auto& f) { return f.has_offer(); }, 30000);
        ASSERT_TRUE(offer);
        wireId = offer->offer().transferid();
        peer.sendFrame(control(Action::ACCEPT));
        ASSERT_TRUE(peer.waitFrame([](const auto& f) { return f.has_chunk(); }, 30000));
    }

    // The peer offers a file, which the core accepts, and sends the first part of it.
    void coreReceivesAFile()
    {
        constexpr uint64_t kBytes = 256 * 1024;
        wireId = 41;
        const pelu_wire::Frame offer = pelu::test::fileOffer(wireId, kBytes);
        const size_t from = core->host.eventCount();
        peer.sendFrame(offer);
        const auto e = core->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, from);
        ASSERT_TRUE(e);
        id = e->newreceivedrecord().transferid();
        ASSERT_EQ(core->code(core->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })),
                  core2host::OK);
        ASSERT_TRUE(peer.waitFrame(
            [](const auto& fr) { return fr.has_control() && fr.control().action() == Action::ACCEPT; }, 30000));
        pelu_wire::Frame chunk;
        auto* c = chunk.mutable_chunk();
        c->set_transferid(wireId);
        c->set_fileid(1);
        c->set_offset(0);
        c->set_data(std::string(kBytes / 4, 'p'));
        peer.sendFrame(chunk);
        ASSERT_TRUE(pollUntil([&] {
            return core->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
                       .getreceiverecord()
                       .receiverecord()
                       .transferringcontext()
                       .transferredsize() > 0;
        }));
    }

    static constexpr uint64_t kPeersReceiverId = 7;
    QTemporaryDir home;
    QTemporaryDir source;
    std::unique_ptr<RunningCore> core;
    RawPeer peer;
    uint64_t id = 0;
    uint64_t wireId = 0;
};

TEST_P(StandingWhileRunning, PausesItHereTooAndIsAnswered)
{
    if (coreSends())
        coreSendsAFile();
    else
        coreReceivesAFile();
    ASSERT_EQ(status(), core2host_entity::TRANSFER_STATUS_TRANSFERRING);
    peer.sendFrame(control(Action::STANDING));
    const uint64_t wire = wireId;
    EXPECT_TRUE(peer.waitFrame(
        [&](const pelu_wire::Frame& f) {
            return f.has_control() && f.control().action() == Action::STANDING && f.control().transferid() == wire;
        },
        30000))
        << "no STANDING came back";
    EXPECT_TRUE(pollUntil([&] { return status() == core2host_entity::TRANSFER_STATUS_PAUSED; }, 30s));
}

// A frame naming a transfer the core no longer runs (an accept of an offer it took back, an
// offer again of one it rejected), as from a peer that restarted or missed the end: the core
// answers with how it ended, also to a device never accepted from, since the transfer was its.
class EndedTransfer : public ::testing::TestWithParam<Side> {
protected:
    void SetUp() override
    {
        core = std::make_unique<RunningCore>(pelu::test::initParams(home.path().toStdString(), "Core"));
        ASSERT_TRUE(peer.link(core->port()));
        ASSERT_TRUE(core->waitStatus(peer.peerId().toStdString(), core2host_entity::CONNECTION_STATUS_CONNECTED));
    }

    bool coreSends() const { return GetParam() == Side::Sender; }

    std::optional<pelu_wire::Frame> waitControl(Action::Action action, uint64_t wireId, bool fromReceiver)
    {
        return peer.waitFrame(
            [&](const pelu_wire::Frame& f) {
                return f.has_control() && f.control().action() == action && f.control().transferid() == wireId &&
                    f.control().fromreceiver() == fromReceiver;
            },
            30000);
    }

    QTemporaryDir home;
    QTemporaryDir source;
    std::unique_ptr<RunningCore> core;
    RawPeer peer;
};

TEST_P(EndedTransfer, AFrameForItIsAnsweredWithItsEnd)
{
    if (coreSends()) {
        writeFile(source.filePath("a.bin"), QByteArray(4096, 'e'));
        const auto r = sendFile(*core, peer.peerId(), source.filePath("a.bin"));
        ASSERT_EQ(core->code(r), core2host::OK) << r.metadata().errinfo();
        const auto offer = peer.waitFrame([](const auto& f) { return f.has_offer(); }, 30000);
        ASSERT_TRUE(offer);
        const uint64_t wireId = offer->offer().transferid();
        const uint64_t id = r.sendfile().transferid();
        ASSERT_EQ(core->code(core->call([&](auto& q) { q.mutable_cancelsendfile()->set_transferid(id); })),
                  core2host::OK);
        ASSERT_TRUE(waitControl(Action::CANCEL, wireId, false));
        pelu_wire::Frame accept;
        accept.mutable_control()->set_transferid(wireId);
        accept.mutable_control()->set_action(Action::ACCEPT);
        accept.mutable_control()->set_fromreceiver(true);
        accept.mutable_control()->set_receivertransferid(7);
        peer.sendFrame(accept);
        EXPECT_TRUE(waitControl(Action::CANCEL, wireId, false)) << "the accept was not answered";
        return;
    }
    constexpr uint64_t kWireId = 41;
    const pelu_wire::Frame offer = pelu::test::fileOffer(kWireId, 4096);
    const size_t from = core->host.eventCount();
    peer.sendFrame(offer);
    const auto e = core->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, from);
    ASSERT_TRUE(e);
    const uint64_t id = e->newreceivedrecord().transferid();
    ASSERT_EQ(core->code(core->call([&](auto& q) { q.mutable_rejectreceivefile()->set_transferid(id); })),
              core2host::OK);
    ASSERT_TRUE(waitControl(Action::REJECT, kWireId, true));
    peer.sendFrame(offer);
    EXPECT_TRUE(waitControl(Action::CANCEL, kWireId, true)) << "the offer made again was not answered";
}

INSTANTIATE_TEST_SUITE_P(, EndedTransfer, ::testing::Values(Side::Sender, Side::Receiver),
                         [](const ::testing::TestParamInfo<Side>& side) {
                             return side.param == Side::Sender ? std::string("the_core_sent_it")
                                                               : std::string("the_core_received_it");
                         });

std::string sideName(const ::testing::TestParamInfo<Side>& side)
{
    return side.param == Side::Sender ? "the_core_sends" : "the_core_receives";
}

INSTANTIATE_TEST_SUITE_P(, StandingWhileRunning, ::testing::Values(Side::Sender, Side::Receiver), sideName);

} // namespace
