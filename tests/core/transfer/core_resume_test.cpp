// Transfers cut short mid-file: by a link that is cut and comes back, by a side that quits and
// starts again, by a side that never comes back, by a source changed meanwhile. Each pauses and
// either goes on from the receiver's bytes on disk or ends with its reason. A Continue takes only
// what the transfer itself wrote, a stop made while the other side is away reaches it once they
// link again, a Continue answered as failed stays paused, and the speed told after a Continue
// comes from the rate the data comes at.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "case_name.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "link_relay.h"
#include "send_pump.h"
#include "test_files.h"
#include "transfer_io.h"
#include "transfer_pair.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::LinkRelay;
using pelu::test::listTree;
using pelu::test::pollUntil;
using pelu::test::readCoreLog;
using pelu::test::readFile;
using pelu::test::RunningCore;
using pelu::test::writeFile;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// Held to this, a file of kFileBytes is still on its way when the link goes.
constexpr qint64 kSendRate = 4 * 1000 * 1000;
constexpr qsizetype kFileBytes = 24 * 1000 * 1000;
constexpr qsizetype kSmallBytes = 1024 * 1024;

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

// Links that find a cut within a few seconds rather than the 15 s of the default.
pelu::core::LinkTimings quickSilence()
{
    pelu::core::LinkTimings t;
    t.heartbeatMs = 500;
    t.silenceMs = 3000;
    return t;
}

enum class Side { Sender, Receiver };

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = startSender();
        b = startReceiver();
        idA = a->deviceId();
        idB = b->deviceId();
        downloads = homeB.path() + QStringLiteral("/Downloads");
    }

    std::unique_ptr<RunningCore> startSender()
    {
        auto params = pelu::test::initParams(homeA.path().toStdString(), "Sender");
        params.set_sendratelimit(kSendRate);
        return std::make_unique<RunningCore>(params, timings);
    }

    std::unique_ptr<RunningCore> startReceiver()
    {
        return std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver", timings);
    }

    // a links to b, on the given port (b's own unless a relay stands between). Behind a relay,
    // b is told of a through one in front of a (toA), so that neither reaches the other while
    // both are cut; b dials it, and its link there may take over.
    void link(uint16_t port = 0)
    {
        const auto r = a->connectAt(idB, port ? port : b->port());
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        ASSERT_TRUE(b->waitStatus(idA, CONNECTION_STATUS_CONNECTED));
        ASSERT_TRUE(a->waitStatus(idB, CONNECTION_STATUS_CONNECTED));
        if (port == 0)
            return;
        // Kept while a runs: a link through it may be the one up.
        if (!toA || toATarget != a->port()) {
            toATarget = a->port();
            toA = std::make_unique<LinkRelay>(toATarget);
        }
        const auto told = b->connectAt(idA, toA->port());
        ASSERT_EQ(b->code(told), core2host::OK) << told.metadata().errinfo();
    }

    // link() through the relay in front of b; where b's link through toA can be made, it and a's
    // through the relay are both up, and one gives way to the other before the test goes on.
    void link(LinkRelay& relay)
    {
        ASSERT_NO_FATAL_FAILURE(link(relay.port()));
        if (toA->isCut())
            return;
        ASSERT_TRUE(pollUntil([&] { return relay.relaying() + toA->relaying() == 1; }))
            << relay.relaying() << " through the relay, " << toA->relaying() << " through toA";
        ASSERT_TRUE(b->waitStatus(idA, CONNECTION_STATUS_CONNECTED));
        ASSERT_TRUE(a->waitStatus(idB, CONNECTION_STATUS_CONNECTED));
    }

    // Sends big.bin (inside a folder dir/sub when `inFolder`) and then the files of `more` at the
    // top, accepted, until a quarter of big.bin is on b's disk.
    void startTransfer(bool inFolder = false, const std::vector<std::pair<QString, QByteArray>>& more = {})
    {
        const QString path = inFolder ? source.filePath("dir/sub/big.bin") : source.filePath("big.bin");
        writeFile(path, randomBytes(kFileBytes, 7));
        const QString item = inFolder ? source.filePath("dir") : path;
        for (const auto& [name, bytes] : more)
            writeFile(source.filePath(name), bytes);
        const auto r = a->call([&](auto& q) {
            auto* s = q.mutable_sendfile();
            s->set_destdeviceid(idB);
            s->set_protocolversion(2);
            auto* w = s->add_waitsenditems();
            if (inFolder) {
                w->set_itemtype(WAIT_SEND_ITEM_TYPE_DIRECTORY);
                w->mutable_directory()->set_absolutedirectorypath(item.toStdString());
            } else {
                w->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
                w->mutable_file()->set_absolutefilepath(item.toStdString());
            }
            for (const auto& [name, bytes] : more) {
                auto* m = s->add_waitsenditems();
                m->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
                m->mutable_file()->set_absolutefilepath(source.filePath(name).toStdString());
            }
        });
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        sentId = r.sendfile().transferid();
        receivedId = acceptNext(0);
        ASSERT_NE(receivedId, 0u);
        partPath = downloads + (inFolder ? "/dir/sub/big.bin.pelu-part" : "/big.bin.pelu-part");
        sourcePath = path;
        ASSERT_TRUE(pollUntil([&] { return sizeOf(partPath) >= kFileBytes / 4; }, 60s));
    }

    // a offers b one file: the sent record's id, or 0.
    uint64_t sendFile(const QString& path)
    {
        const auto r = a->call([&](auto& q) {
            auto* s = q.mutable_sendfile();
            s->set_destdeviceid(idB);
            s->set_protocolversion(2);
            auto* w = s->add_waitsenditems();
            w->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
            w->mutable_file()->set_absolutefilepath(path.toStdString());
        });
        EXPECT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        return a->code(r) == core2host::OK ? r.sendfile().transferid() : 0;
    }

    // Accepts the next offer that reaches b from its `fromEvent`th event on: its id.
    uint64_t acceptNext(size_t fromEvent)
    {
        const auto offer = b->host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, fromEvent);
        if (!offer)
            return 0;
        const uint64_t id = offer->newreceivedrecord().transferid();
        EXPECT_EQ(b->code(b->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })), core2host::OK);
        return id;
    }

    // Sends one more file to b and accepts it there: b's id, and a's in *sent.
    uint64_t sendAnother(const QString& path, uint64_t* sent = nullptr)
    {
        const size_t events = b->host.eventCount();
        const auto r = a->call([&](auto& q) {
            auto* s = q.mutable_sendfile();
            s->set_destdeviceid(idB);
            s->set_protocolversion(2);
            auto* w = s->add_waitsenditems();
            w->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
            w->mutable_file()->set_absolutefilepath(path.toStdString());
        });
        EXPECT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        if (sent)
            *sent = r.sendfile().transferid();
        return acceptNext(events);
    }

    // The receiver quits mid-transfer, and the sender finds the transfer paused.
    void receiverQuits()
    {
        b.reset();
        ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
    }

    static TransferStatus statusOf(RunningCore& core, bool sent, uint64_t id)
    {
        return sent ? sentRecord(core, id).status() : receivedRecord(core, id).status();
    }
    static SendRecord sentRecord(RunningCore& core, uint64_t id)
    {
        return core.call([&](auto& q) { q.mutable_getsendrecord()->set_transferid(id); }).getsendrecord().sendrecord();
    }
    static ReceiveRecord receivedRecord(RunningCore& core, uint64_t id)
    {
        return core.call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
            .getreceiverecord()
            .receiverecord();
    }
    static bool waitStatus(RunningCore& core, bool sent, uint64_t id, TransferStatus status,
                           std::chrono::milliseconds timeout = 60s)
    {
        return pollUntil([&] { return statusOf(core, sent, id) == status; }, timeout);
    }

    // Paused by neither user, with what arrived kept.
    void expectPausedWithoutAuthor(RunningCore& core, bool sent, uint64_t id)
    {
        if (sent) {
            const auto r = sentRecord(core, id);
            EXPECT_EQ(r.status(), TRANSFER_STATUS_PAUSED);
            EXPECT_EQ(r.pausedcontext().transferpausedreason(), TRANSFER_PAUSED_REASON_UNKNOWN);
            EXPECT_EQ(r.pausedcontext().pausedby(), "");
            EXPECT_GT(r.transferringcontext().transferredsize(), 0u);
        } else {
            const auto r = receivedRecord(core, id);
            EXPECT_EQ(r.status(), TRANSFER_STATUS_PAUSED);
            EXPECT_EQ(r.pausedcontext().transferpausedreason(), TRANSFER_PAUSED_REASON_UNKNOWN);
            EXPECT_EQ(r.pausedcontext().pausedby(), "");
            EXPECT_GT(r.transferringcontext().transferredsize(), 0u);
        }
    }

    // The relays stop passing bytes and both sides find the link silent.
    void cutUntilPaused(LinkRelay& relay)
    {
        relay.cut();
        if (toA)
            toA->cut();
        ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
        ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_PAUSED));
    }

    // "small.bin" sent through the relay and accepted.
    void sendSmallAccepted(LinkRelay& relay, quint32 seed)
    {
        link(relay);
        sourcePath = source.filePath("small.bin");
        partPath = downloads + "/small.bin.pelu-part";
        writeFile(sourcePath, randomBytes(kSmallBytes, seed));
        sentId = sendFile(sourcePath);
        ASSERT_NE(sentId, 0u);
        receivedId = acceptNext(0);
        ASSERT_NE(receivedId, 0u);
    }

    void restore(LinkRelay& relay)
    {
        relay.restore();
        if (toA)
            toA->restore();
    }

    // File data from a to b through the relays since their counts were reset, whichever side
    // linked.
    uint64_t relayed(LinkRelay& relay) const { return relay.forwarded() + (toA ? toA->returned() : 0); }

    // The local path b's record names for its top-level item `name` ("" until it is complete).
    std::string receivedPathOf(uint64_t id, const QString& name)
    {
        for (const auto& item : b->topItems(id))
            if (item.name() == name.toStdString())
                return item.localpath();
        return {};
    }

    core2host::FFIResponse resume(Side side)
    {
        if (side == Side::Sender)
            return a->call([&](auto& q) { q.mutable_resumesendfile()->set_transferid(sentId); });
        return b->call([&](auto& q) { q.mutable_resumereceivefile()->set_transferid(receivedId); });
    }

    core2host::FFIResponse cancel(Side side)
    {
        if (side == Side::Sender)
            return a->call([&](auto& q) { q.mutable_cancelsendfile()->set_transferid(sentId); });
        return b->call([&](auto& q) { q.mutable_cancelreceivefile()->set_transferid(receivedId); });
    }

    void expectCompletedIdentical(const QString& name = QStringLiteral("big.bin"))
    {
        ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_COMPLETED));
        ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));
        EXPECT_EQ(readFile(downloads + "/" + name), readFile(sourcePath));
        EXPECT_FALSE(QFileInfo::exists(partPath));
    }

    pelu::core::LinkTimings timings = quickSilence();
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QString downloads;
    QString partPath;
    QString sourcePath;
    std::unique_ptr<RunningCore> a;
    std::unique_ptr<RunningCore> b;
    std::unique_ptr<LinkRelay> toA;
    uint16_t toATarget = 0;
    std::string idA;
    std::string idB;
    uint64_t sentId = 0;
    uint64_t receivedId = 0;
};

class LinkCut : public Interrupted, public ::testing::WithParamInterface<Side> {};

// The link is cut: both sides find it silent and pause; linked again, Continue on either side
// sends only what the receiver's disk lacks.
TEST_P(LinkCut, PausesBothSidesAndContinueSendsOnlyWhatIsMissing)
{
    auto relay = std::make_unique<LinkRelay>(b->port());
    link(*relay);
    startTransfer();
    cutUntilPaused(*relay);
    expectPausedWithoutAuthor(*a, true, sentId);
    expectPausedWithoutAuthor(*b, false, receivedId);
    EXPECT_TRUE(QFileInfo::exists(partPath));

    restore(*relay);
    link(*relay);
    // What the receiver holds once its writer has drained.
    ASSERT_TRUE(pollUntil([&] {
        return receivedRecord(*b, receivedId).transferringcontext().transferredsize() ==
            static_cast<uint64_t>(sizeOf(partPath));
    }));
    const uint64_t missing = kFileBytes - static_cast<uint64_t>(sizeOf(partPath));
    ASSERT_GT(missing, 0u);
    relay->resetCount();
    toA->resetCount();
    const auto resumed = resume(GetParam());
    ASSERT_EQ(a->code(resumed), core2host::OK) << resumed.metadata().errinfo();
    expectCompletedIdentical();
    // Framing and TLS take a little; one queue's worth of chunks may be on the way twice.
    const uint64_t bound = missing + missing / 50 + pelu::core::SendPump::kHighWater + 64 * 1024;
    EXPECT_LE(relayed(*relay), bound) << "missing " << missing;
    EXPECT_GE(relayed(*relay), missing);
}

INSTANTIATE_TEST_SUITE_P(, LinkCut, ::testing::Values(Side::Sender, Side::Receiver),
                         [](const auto& p) { return p.param == Side::Sender ? "sender" : "receiver"; });

class SpeedAfterContinue : public Interrupted, public ::testing::WithParamInterface<Side> {};

// Cut and linked again, then continued on either side: from the Continue to the end neither side
// tells more than twice the rate the sender is held to (what the sender saved up while cut comes
// at once), and each tells a speed again before the end.
TEST_P(SpeedAfterContinue, IsNeverMoreThanTwiceTheRate)
{
    auto relay = std::make_unique<LinkRelay>(b->port());
    link(*relay);
    startTransfer();
    cutUntilPaused(*relay);
    restore(*relay);
    link(*relay);
    const size_t from = b->host.eventCount();
    const auto resumed = resume(GetParam());
    ASSERT_EQ(a->code(resumed), core2host::OK) << resumed.metadata().errinfo();

    constexpr uint64_t kBound = 2 * kSendRate;
    uint64_t sentTop = 0;
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto r = sentRecord(*a, sentId);
            if (r.status() == TRANSFER_STATUS_TRANSFERRING)
                sentTop = std::max(sentTop, r.transferringcontext().transferspeed());
            return r.status() == TRANSFER_STATUS_COMPLETED;
        },
        60s));
    EXPECT_LE(sentTop, kBound);
    EXPECT_GT(sentTop, 0u) << "the sender never told a speed";
    ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_COMPLETED));
    uint64_t receivedTop = 0;
    const auto events = b->host.events();
    for (size_t i = from; i < events.size(); ++i) {
        const auto& e = events[i];
        if (!e.has_receivedrecordchanged() || e.receivedrecordchanged().transferid() != receivedId ||
            !e.receivedrecordchanged().has_runtimeprogress())
            continue;
        const auto& p = e.receivedrecordchanged().runtimeprogress();
        EXPECT_LE(p.transferspeed(), kBound) << "at " << p.transferredsize() << " of " << p.totalsize();
        receivedTop = std::max(receivedTop, p.transferspeed());
    }
    EXPECT_GT(receivedTop, 0u) << "the receiver never told a speed";
}

INSTANTIATE_TEST_SUITE_P(, SpeedAfterContinue, ::testing::Values(Side::Sender, Side::Receiver),
                         [](const auto& p) { return p.param == Side::Sender ? "sender" : "receiver"; });

struct RestartCase {
    const char* name;
    Side quits;
    // The restarted side is told where the other is before its Continue, as discovery does;
    // else its Continue links to where it last reached the other.
    bool toldAgain;
};

void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class Restart : public Interrupted, public ::testing::WithParamInterface<RestartCase> {};

// One side quits mid-file and starts again: the other saw the link go and paused, the restarted
// one starts PAUSED with the part file kept, and Continue there completes it.
TEST_P(Restart, PausesBothSidesAndContinueCompletesIt)
{
    link();
    startTransfer();
    const bool senderQuits = GetParam().quits == Side::Sender;
    if (senderQuits)
        a.reset();
    else
        b.reset();
    RunningCore& stays = senderQuits ? *b : *a;
    ASSERT_TRUE(waitStatus(stays, !senderQuits, senderQuits ? receivedId : sentId, TRANSFER_STATUS_PAUSED));
    EXPECT_TRUE(QFileInfo::exists(partPath));
    // A receiver that stays writes what had arrived first.
    if (senderQuits) {
        ASSERT_TRUE(pollUntil([&] {
            return receivedRecord(*b, receivedId).transferringcontext().transferredsize() ==
                static_cast<uint64_t>(sizeOf(partPath));
        }));
    }
    const qint64 held = sizeOf(partPath);
    EXPECT_GT(held, 0);

    if (senderQuits)
        a = startSender();
    else
        b = startReceiver();
    expectPausedWithoutAuthor(*a, true, sentId);
    expectPausedWithoutAuthor(*b, false, receivedId);
    EXPECT_EQ(sizeOf(partPath), held);
    if (GetParam().toldAgain)
        link();
    const auto resumed = resume(GetParam().quits);
    ASSERT_EQ(a->code(resumed), core2host::OK) << resumed.metadata().errinfo();
    expectCompletedIdentical();
}

INSTANTIATE_TEST_SUITE_P(
    , Restart,
    ::testing::Values(RestartCase{"sender", Side::Sender, true}, RestartCase{"receiver", Side::Receiver, true},
                      RestartCase{"sender_before_it_is_told_where_the_other_is", Side::Sender, false},
                      RestartCase{"receiver_before_it_is_told_where_the_other_is", Side::Receiver, false}),
    pelu::test::CaseName());

class NeverBack : public Interrupted, public ::testing::WithParamInterface<Side> {};

// The other side is gone for good: Continue answers why and changes nothing; Stop ends the
// transfer, and on the receiver takes its part file and the folders it made with it.
TEST_P(NeverBack, ContinueFailsAndStopCleansUp)
{
    link();
    startTransfer(true);
    const Side stays = GetParam();
    if (stays == Side::Sender)
        b.reset();
    else
        a.reset();
    RunningCore& core = stays == Side::Sender ? *a : *b;
    const bool sent = stays == Side::Sender;
    const uint64_t id = sent ? sentId : receivedId;
    ASSERT_TRUE(waitStatus(core, sent, id, TRANSFER_STATUS_PAUSED));

    const auto start = std::chrono::steady_clock::now();
    const auto refused = resume(stays);
    EXPECT_EQ(core.code(refused), core2host::SYSTEM_ERROR);
    EXPECT_NE(refused.metadata().errinfo().find("not connected"), std::string::npos) << refused.metadata().errinfo();
    // Within the host's time for a resume.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(statusOf(core, sent, id), TRANSFER_STATUS_PAUSED);
    EXPECT_TRUE(QFileInfo::exists(partPath));

    ASSERT_EQ(core.code(cancel(stays)), core2host::OK);
    ASSERT_TRUE(waitStatus(core, sent, id, TRANSFER_STATUS_CANCELLED));
    if (!sent)
        EXPECT_TRUE(listTree(downloads).isEmpty()) << listTree(downloads).join(' ').toStdString();
    else
        EXPECT_TRUE(QFileInfo::exists(partPath));
}

INSTANTIATE_TEST_SUITE_P(, NeverBack, ::testing::Values(Side::Sender, Side::Receiver),
                         [](const auto& p) { return p.param == Side::Sender ? "sender_stays" : "receiver_stays"; });

struct SourceCase {
    const char* name;
    void (*change)(const QString& path);
    TransferFailedReason reason;
};

class SourceChangedWhilePaused : public Interrupted, public ::testing::WithParamInterface<SourceCase> {};

// The sender checks its sources before it goes on: a changed or gone source fails both sides
// with its reason, and nothing of the new content reaches the receiver: no file data passes the
// link after the Continue and the receiver counts no byte more than its part file held.
TEST_P(SourceChangedWhilePaused, FailsBothSidesWithItsReason)
{
    link();
    startTransfer();
    b.reset();
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
    const uint64_t held = static_cast<uint64_t>(sizeOf(partPath));
    ASSERT_GT(held, 0u);
    GetParam().change(sourcePath);
    b = startReceiver();
    LinkRelay relay(b->port());
    link(relay);
    relay.resetCount();
    ASSERT_EQ(a->code(resume(Side::Sender)), core2host::OK);
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_FAILED));
    ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_FAILED));
    EXPECT_EQ(sentRecord(*a, sentId).failedcontext().transferfailedreason(), GetParam().reason);
    EXPECT_EQ(receivedRecord(*b, receivedId).failedcontext().transferfailedreason(), GetParam().reason);
    EXPECT_EQ(receivedRecord(*b, receivedId).transferringcontext().transferredsize(), held);
    // Controls and heartbeats only: less than one chunk of data.
    EXPECT_LT(relay.forwarded(), static_cast<uint64_t>(pelu::core::SendPump::kChunkSize));
    EXPECT_TRUE(listTree(downloads).isEmpty()) << listTree(downloads).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    , SourceChangedWhilePaused,
    ::testing::Values(SourceCase{"removed", [](const QString& p) { QFile::remove(p); },
                                 TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND},
                      SourceCase{"rewritten", [](const QString& p) { writeFile(p, randomBytes(kFileBytes, 8)); },
                                 TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED}),
    pelu::test::CaseName());

// When a file the transfer did not write appears where its next file goes.
enum class Appears { BeforeTheTransfer, WhileTheReceiverIsAway, WhileTheLinkIsCut, ByASecondTransfer };

struct ForeignCase {
    const char* name;
    Appears when;
    bool longName; // the file's name takes 250 bytes: its part file has a short name of its own
    bool atPart;   // it sits where the part file goes, not the file itself
};

void PrintTo(const ForeignCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotWrittenHere : public Interrupted, public ::testing::WithParamInterface<ForeignCase> {};

// The transfer's second file has not begun when the pause comes; meanwhile another file of that
// name and size appears. The Continue receives the sent file anew under a free name and leaves
// the other as it was; its record names its own file, never the other. A second transfer of
// that name meanwhile takes another name: the paused one keeps the one it planned.
TEST_P(NotWrittenHere, IsLeftAsItIsAndTheSentFileArrivesUnderAFreeName)
{
    const ForeignCase& c = GetParam();
    const QString stem = c.longName ? QString(246, QLatin1Char('n')) : QStringLiteral("b");
    const QString name = stem + QStringLiteral(".bin");
    const QString freeName = stem + QStringLiteral(" (1).bin");
    const QByteArray sent = randomBytes(kSmallBytes, 11);
    const QByteArray other = randomBytes(kSmallBytes, 12);
    const QString otherPath = downloads + "/" + name + (c.atPart ? QStringLiteral(".pelu-part") : QString());
    if (c.when == Appears::BeforeTheTransfer)
        writeFile(otherPath, other);

    auto relay = std::make_unique<LinkRelay>(b->port());
    link(*relay);
    startTransfer(false, {{name, sent}});
    uint64_t secondId = 0;
    if (c.when == Appears::BeforeTheTransfer || c.when == Appears::WhileTheReceiverIsAway) {
        b.reset();
        ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
        if (c.when == Appears::WhileTheReceiverIsAway)
            writeFile(otherPath, other);
        b = startReceiver();
        relay = std::make_unique<LinkRelay>(b->port());
    } else {
        cutUntilPaused(*relay);
        if (c.when == Appears::WhileTheLinkIsCut)
            writeFile(otherPath, other);
        restore(*relay);
    }
    link(*relay);
    if (c.when == Appears::ByASecondTransfer) {
        const QString secondSource = source.filePath("second/" + name);
        writeFile(secondSource, other);
        secondId = sendAnother(secondSource);
        ASSERT_NE(secondId, 0u);
        ASSERT_TRUE(waitStatus(*b, false, secondId, TRANSFER_STATUS_COMPLETED));
        // The name the paused transfer planned stays its own: the second one takes another.
        ASSERT_EQ(receivedPathOf(secondId, name), (downloads + "/" + freeName).toStdString());
    }

    const auto resumed = resume(Side::Receiver);
    ASSERT_EQ(b->code(resumed), core2host::OK) << resumed.metadata().errinfo();
    expectCompletedIdentical();
    if (secondId != 0) {
        EXPECT_EQ(readFile(downloads + "/" + name), sent);
        EXPECT_EQ(readFile(downloads + "/" + freeName), other);
        EXPECT_EQ(receivedPathOf(receivedId, name), (downloads + "/" + name).toStdString());
        EXPECT_EQ(receivedPathOf(secondId, name), (downloads + "/" + freeName).toStdString());
        return;
    }
    EXPECT_EQ(readFile(downloads + "/" + freeName), sent);
    EXPECT_EQ(readFile(otherPath), other);
    EXPECT_EQ(receivedPathOf(receivedId, name), (downloads + "/" + freeName).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    , NotWrittenHere,
    ::testing::Values(ForeignCase{"written_while_the_receiver_is_away", Appears::WhileTheReceiverIsAway, false, false},
                      ForeignCase{"written_while_the_link_is_cut", Appears::WhileTheLinkIsCut, false, false},
                      ForeignCase{"received_by_a_second_transfer", Appears::ByASecondTransfer, false, false},
                      ForeignCase{"long_name_taken_before_then_a_restart", Appears::BeforeTheTransfer, true, false},
                      ForeignCase{"at_the_part_path_while_the_receiver_is_away", Appears::WhileTheReceiverIsAway, false,
                                  true}),
    pelu::test::CaseName());

// A part file at the planned part path that the transfer did not make is not its own to remove.
TEST_F(Interrupted, StopAfterARestartRemovesOnlyThePartFilesItMade)
{
    link();
    startTransfer(false, {{QStringLiteral("b.bin"), randomBytes(kSmallBytes, 11)}});
    b.reset();
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
    const QByteArray other = randomBytes(kSmallBytes, 12);
    writeFile(downloads + "/b.bin.pelu-part", other);
    b = startReceiver();
    ASSERT_EQ(b->code(cancel(Side::Receiver)), core2host::OK);
    EXPECT_EQ(statusOf(*b, false, receivedId), TRANSFER_STATUS_CANCELLED);
    EXPECT_FALSE(QFileInfo::exists(partPath));
    EXPECT_EQ(readFile(downloads + "/b.bin.pelu-part"), other);
}

struct ApartCase {
    const char* name;
    Side stops;
    bool cut; // the other side is away behind a cut link, else it quit and starts again
};

void PrintTo(const ApartCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopApart : public Interrupted, public ::testing::WithParamInterface<ApartCase> {};

// One side stops the transfer while the other is away. Once they link again the other side hears
// of it without a Continue: its transfer ends too, with the reason, its card is told, and a
// receiver keeps no part file and no folder the receive made.
TEST_P(StopApart, EndsTheOtherSideOnceLinkedAgain)
{
    const ApartCase& c = GetParam();
    const bool senderStops = c.stops == Side::Sender;
    auto relay = std::make_unique<LinkRelay>(b->port());
    link(*relay);
    startTransfer(true);
    if (c.cut) {
        cutUntilPaused(*relay);
    } else if (senderStops) {
        b.reset();
    } else {
        a.reset();
    }
    RunningCore& stopper = senderStops ? *a : *b;
    ASSERT_TRUE(waitStatus(stopper, senderStops, senderStops ? sentId : receivedId, TRANSFER_STATUS_PAUSED));
    ASSERT_EQ(stopper.code(cancel(c.stops)), core2host::OK);

    if (!c.cut && senderStops) {
        b = startReceiver();
        relay = std::make_unique<LinkRelay>(b->port());
    } else if (!c.cut) {
        a = startSender();
    }
    RunningCore& other = senderStops ? *b : *a;
    const uint64_t otherId = senderStops ? receivedId : sentId;
    ASSERT_EQ(statusOf(other, !senderStops, otherId), TRANSFER_STATUS_PAUSED);
    const size_t events = other.host.eventCount();
    // Restored, the two link again by themselves.
    if (c.cut)
        restore(*relay);
    link(*relay);

    ASSERT_TRUE(waitStatus(other, !senderStops, otherId, TRANSFER_STATUS_CANCELLED, 10s));
    const auto reason = senderStops ? receivedRecord(*b, receivedId).cancelledcontext().transfercancelledreason()
                                    : sentRecord(*a, sentId).cancelledcontext().transfercancelledreason();
    EXPECT_EQ(reason,
              senderStops ? TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER : TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER);
    EXPECT_TRUE(other.host.waitEvent(
        [&](const core2host::Event& e) {
            return senderStops ? e.has_receivedrecordchanged() && e.receivedrecordchanged().transferid() == otherId
                               : e.has_sentrecordchanged() && e.sentrecordchanged().transferid() == otherId;
        },
        10s, events));
    EXPECT_TRUE(listTree(downloads).isEmpty()) << listTree(downloads).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(, StopApart,
                         ::testing::Values(ApartCase{"sender_stops_while_the_receiver_quit", Side::Sender, false},
                                           ApartCase{"receiver_stops_while_the_sender_quit", Side::Receiver, false},
                                           ApartCase{"sender_stops_behind_a_cut", Side::Sender, true},
                                           ApartCase{"receiver_stops_behind_a_cut", Side::Receiver, true}),
                         pelu::test::CaseName());

// Links of the default silence: a cut is not found for 15 s.
class SlowSilence : public Interrupted {
protected:
    SlowSilence() { timings = pelu::core::LinkTimings{}; }
};

// Cut mid-file, the link is not down yet but no byte moves: within a few seconds both cards show
// the bytes done without a speed or a time left, and the receiver's host is told so.
TEST_F(SlowSilence, ProgressAfterACutShowsNoSpeedOrTimeLeft)
{
    LinkRelay relay(b->port());
    link(relay);
    startTransfer();
    ASSERT_GT(sentRecord(*a, sentId).transferringcontext().transferspeed(), 0u);
    const size_t events = b->host.eventCount();
    relay.cut();
    toA->cut();
    // Still under way (the link is not found down for 15 s), with no speed.
    const auto stillTransferring = [](const auto& record) {
        return record.status() == TRANSFER_STATUS_TRANSFERRING && record.transferringcontext().transferspeed() == 0 &&
            record.transferringcontext().estimatedremainingtime() == 0;
    };
    EXPECT_TRUE(pollUntil([&] { return stillTransferring(sentRecord(*a, sentId)); }, 10s));
    EXPECT_TRUE(pollUntil([&] { return stillTransferring(receivedRecord(*b, receivedId)); }, 10s));
    const auto quiet = b->host.waitEvent(
        [&](const core2host::Event& e) {
            return e.has_receivedrecordchanged() && e.receivedrecordchanged().transferid() == receivedId &&
                e.receivedrecordchanged().has_runtimeprogress() &&
                e.receivedrecordchanged().runtimeprogress().transferspeed() == 0;
        },
        10s, events);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->receivedrecordchanged().runtimeprogress().estimatedremainingtime(), 0u);
}

struct LateCase {
    const char* name;
    bool pauseDuring; // the sender's user presses Pause while the Continue waits
};

void PrintTo(const LateCase& c, std::ostream* os)
{
    *os << c.name;
}

class LateAnswer : public SlowSilence, public ::testing::WithParamInterface<LateCase> {};

// The sender's Continue gets no offsets in time (the receiver's replies are held back), or its
// user pauses meanwhile: it is answered as failed within the host's 6 s and stays paused; the
// offsets that come later are dropped with a log line and move no data. A Continue after that
// completes the transfer.
TEST_P(LateAnswer, LeavesTheTransferPaused)
{
    link();
    startTransfer();
    b.reset();
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
    b = startReceiver();
    LinkRelay relay(b->port());
    link(relay);
    // Whichever link is up: a's asks do not reach b, or b's answers do not reach a.
    relay.holdReplies(true);
    toA->holdReplies(true);
    relay.resetCount();
    toA->resetCount();

    const auto start = std::chrono::steady_clock::now();
    const std::string asked = a->post([&](auto& q) { q.mutable_resumesendfile()->set_transferid(sentId); });
    if (GetParam().pauseDuring) {
        const auto paused = a->call([&](auto& q) { q.mutable_pausesendfile()->set_transferid(sentId); });
        EXPECT_EQ(a->code(paused), core2host::OK) << paused.metadata().errinfo();
    }
    const auto answer = a->answer(asked);
    EXPECT_EQ(a->code(answer), core2host::SYSTEM_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(statusOf(*a, true, sentId), TRANSFER_STATUS_PAUSED);

    relay.holdReplies(false);
    toA->holdReplies(false);
    ASSERT_TRUE(pollUntil([&] {
        return readCoreLog(homeA.path()).find("which has ended, dropped") != std::string::npos &&
            readCoreLog(homeB.path()).find("does not go on at the other side") != std::string::npos;
    }));
    EXPECT_EQ(statusOf(*a, true, sentId), TRANSFER_STATUS_PAUSED);
    EXPECT_EQ(statusOf(*b, false, receivedId), TRANSFER_STATUS_PAUSED);
    EXPECT_LT(relayed(relay), static_cast<uint64_t>(pelu::core::SendPump::kChunkSize));

    const auto resumed = resume(Side::Sender);
    ASSERT_EQ(a->code(resumed), core2host::OK) << resumed.metadata().errinfo();
    expectCompletedIdentical();
}

INSTANTIATE_TEST_SUITE_P(, LateAnswer,
                         ::testing::Values(LateCase{"offsets_after_the_deadline", false},
                                           LateCase{"pause_during_the_continue", true}),
                         pelu::test::CaseName());

// The receiver's writer, held at two points: it takes up file data only once let go, and it
// holds the second finish it takes up (the first is a Continue's drain) until let go.
struct WriterGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool dataOpen = false;
    bool finishOpen = false;
    int finishes = 0;
    // The writer's finish (a drain or a completion) it holds first.
    int holdFrom = 2;
    bool finishHeld = false;

    static WriterGate& instance()
    {
        static WriterGate gate;
        return gate;
    }

    // Closed again, for a test that starts.
    void close(int firstHeld = 2)
    {
        std::lock_guard lock(mutex);
        dataOpen = finishOpen = finishHeld = false;
        finishes = 0;
        holdFrom = firstHeld;
    }

    static void hold(bool finish, const std::function<bool()>& stopping)
    {
        WriterGate& g = instance();
        std::unique_lock lock(g.mutex);
        if (finish) {
            if (++g.finishes < g.holdFrom)
                return;
            g.finishHeld = true;
            g.changed.notify_all();
        }
        const bool& open = finish ? g.finishOpen : g.dataOpen;
        // A writer going away stops waiting; the short waits only look at that again.
        while (!open && !stopping())
            g.changed.wait_for(lock, 10ms);
    }

    void open(bool WriterGate::*which)
    {
        std::lock_guard lock(mutex);
        this->*which = true;
        changed.notify_all();
    }

    bool waitFinishHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return finishHeld; });
    }
};

// A Continue of the receiver drains its writer while the last file's data is still in it: the
// file is placed during the drain and its completion is queued in the writer with it. The
// completion still ends both sides COMPLETED, and the Continue is answered.
TEST_F(Interrupted, ContinueDrainingTheWriterMeetsTheCompletion)
{
    WriterGate& gate = WriterGate::instance();
    gate.close();
    pelu::core::WriteWorker::setPieceHook(&WriterGate::hold);
    struct Unhook {
        ~Unhook() { pelu::core::WriteWorker::setPieceHook(nullptr); }
    } unhook;
    auto relay = std::make_unique<LinkRelay>(b->port());
    ASSERT_NO_FATAL_FAILURE(sendSmallAccepted(*relay, 3));
    // Every byte is in the writer, none written.
    ASSERT_TRUE(pollUntil([&] {
        return receivedRecord(*b, receivedId).transferringcontext().transferredsize() == uint64_t(kSmallBytes);
    }));
    cutUntilPaused(*relay);
    relay->restore();
    link(*relay);

    const std::string asked = b->post([&](auto& q) { q.mutable_resumereceivefile()->set_transferid(receivedId); });
    // The drain is queued in the same turn as this line.
    const std::string began = "transfer " + std::to_string(receivedId) + ": Continue attempt";
    ASSERT_TRUE(pollUntil([&] { return readCoreLog(homeB.path()).find(began) != std::string::npos; }));
    gate.open(&WriterGate::dataOpen);
    ASSERT_TRUE(gate.waitFinishHeld()) << "the completion never reached the writer";
    // What the core posted meanwhile is handled before this request is answered.
    b->deviceId();
    gate.open(&WriterGate::finishOpen);

    // The file work runs in steps beside the drain, so the completion may come before the drain
    // is taken in or after: either way the Continue is answered and both sides end COMPLETED.
    EXPECT_EQ(b->code(b->answer(asked)), core2host::OK) << readCoreLog(homeB.path());
    expectCompletedIdentical(QStringLiteral("small.bin"));
}

// The link is lost while the receiver completes (every file placed, its folders being made
// durable): a Continue pressed then meets the completion, and is answered as done once the
// completion ends the transfer.
TEST_F(Interrupted, ContinueMeetingTheCompletionIsAnsweredAsDone)
{
    WriterGate& gate = WriterGate::instance();
    gate.close(1);
    gate.open(&WriterGate::dataOpen);
    pelu::core::WriteWorker::setPieceHook(&WriterGate::hold);
    struct Unhook {
        ~Unhook() { pelu::core::WriteWorker::setPieceHook(nullptr); }
    } unhook;
    auto relay = std::make_unique<LinkRelay>(b->port());
    ASSERT_NO_FATAL_FAILURE(sendSmallAccepted(*relay, 4));
    ASSERT_TRUE(gate.waitFinishHeld()) << "the completion never reached the writer";
    cutUntilPaused(*relay);
    restore(*relay);
    link(*relay);

    const std::string asked = b->post([&](auto& q) { q.mutable_resumereceivefile()->set_transferid(receivedId); });
    const std::string began = "transfer " + std::to_string(receivedId) + ": Continue attempt";
    ASSERT_TRUE(pollUntil([&] { return readCoreLog(homeB.path()).find(began) != std::string::npos; }));
    // The Continue has met the completion before this request is answered.
    b->deviceId();
    gate.open(&WriterGate::finishOpen);

    const auto answer = b->answer(asked);
    EXPECT_EQ(b->code(answer), core2host::OK) << answer.metadata().errinfo();
    expectCompletedIdentical(QStringLiteral("small.bin"));
    EXPECT_NE(readCoreLog(homeB.path()).find("meets its completion"), std::string::npos);
}

enum class Then { Continue, Stop };

const char* nameOf(Then then)
{
    return then == Then::Continue ? "continue" : "stop";
}

class PartGoneMeanwhile : public Interrupted, public ::testing::WithParamInterface<Then> {};

// Transfer 1 pauses over a restart and its part file is deleted by hand; transfer 2 of another
// big.bin pauses too. It never gets transfer 1's paths (nor so, often, its freed inode under
// them): a Stop of transfer 1 leaves transfer 2's part file, a Continue of transfer 1 reads
// nothing of it, and each ends with its own bytes under its own name.
TEST_P(PartGoneMeanwhile, TheOtherTransfersPartIsNeitherReadNorRemoved)
{
    link();
    startTransfer();
    receiverQuits();
    b = startReceiver();
    ASSERT_TRUE(QFile::remove(partPath));
    link();

    const QString secondSource = source.filePath("second/big.bin");
    const QByteArray secondBytes = randomBytes(kFileBytes, 9);
    writeFile(secondSource, secondBytes);
    uint64_t secondSent = 0;
    const uint64_t second = sendAnother(secondSource, &secondSent);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(pollUntil(
        [&] { return receivedRecord(*b, second).transferringcontext().transferredsize() >= kFileBytes / 8; }, 60s));
    b.reset();
    ASSERT_TRUE(waitStatus(*a, true, secondSent, TRANSFER_STATUS_PAUSED));
    b = startReceiver();
    link();
    const QStringList before = listTree(downloads);
    ASSERT_EQ(before.size(), 1) << before.join(' ').toStdString();
    const QString secondPart = downloads + "/" + before.front();
    const QByteArray secondHeld = readFile(secondPart);
    ASSERT_GT(secondHeld.size(), 0);

    if (GetParam() == Then::Stop) {
        ASSERT_EQ(b->code(cancel(Side::Receiver)), core2host::OK);
        EXPECT_EQ(readFile(secondPart), secondHeld);
    } else {
        ASSERT_EQ(b->code(resume(Side::Receiver)), core2host::OK);
        ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_COMPLETED));
        EXPECT_EQ(readFile(downloads + "/big.bin"), readFile(sourcePath));
    }
    const auto resumed = b->call([&](auto& q) { q.mutable_resumereceivefile()->set_transferid(second); });
    ASSERT_EQ(b->code(resumed), core2host::OK) << resumed.metadata().errinfo();
    ASSERT_TRUE(waitStatus(*b, false, second, TRANSFER_STATUS_COMPLETED));
    EXPECT_EQ(readFile(downloads + "/big (1).bin"), secondBytes);
    EXPECT_EQ(listTree(downloads),
              GetParam() == Then::Stop ? QStringList{"big (1).bin"} : QStringList({"big (1).bin", "big.bin"}));
}

INSTANTIATE_TEST_SUITE_P(, PartGoneMeanwhile, ::testing::Values(Then::Continue, Then::Stop),
                         [](const auto& p) { return nameOf(p.param); });

class PausedBeforeTheUpdate : public Interrupted, public ::testing::WithParamInterface<Then> {};

// A receive paused by the build that knew its part files by path alone: its database has the
// schema of before (no part inode, no planned path), its part file holds what arrived. After the
// update a Continue goes on from that part file and sends only what it lacks; a Stop removes it.
TEST_P(PausedBeforeTheUpdate, GoesOnFromItsPartOrStopRemovesIt)
{
    link();
    startTransfer();
    receiverQuits();
    const qint64 held = sizeOf(partPath);
    ASSERT_GT(held, 0);
    {
        // The database as the build before made it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((homeB.path() + "/db/pelucore.db").toUtf8().constData(), &db), SQLITE_OK);
        for (const char* column : {"holding", "part_born", "part_dev", "part_inode", "planned_path"})
            sqlite3_exec(db, QByteArray("ALTER TABLE transfer_files DROP COLUMN ").append(column).constData(), nullptr,
                         nullptr, nullptr);
        for (const char* column : {"last_hosts", "last_port"})
            sqlite3_exec(db, QByteArray("ALTER TABLE devices DROP COLUMN ").append(column).constData(), nullptr,
                         nullptr, nullptr);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    b = startReceiver();
    LinkRelay relay(b->port());
    link(relay);
    if (GetParam() == Then::Stop) {
        ASSERT_EQ(b->code(cancel(Side::Receiver)), core2host::OK);
        EXPECT_EQ(statusOf(*b, false, receivedId), TRANSFER_STATUS_CANCELLED);
        EXPECT_TRUE(listTree(downloads).isEmpty()) << listTree(downloads).join(' ').toStdString();
        return;
    }
    relay.resetCount();
    ASSERT_EQ(b->code(resume(Side::Receiver)), core2host::OK);
    expectCompletedIdentical();
    EXPECT_EQ(listTree(downloads), QStringList{"big.bin"});
    const uint64_t missing = kFileBytes - static_cast<uint64_t>(held);
    EXPECT_LE(relay.forwarded(), missing + missing / 50 + pelu::core::SendPump::kHighWater + 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(, PausedBeforeTheUpdate, ::testing::Values(Then::Continue, Then::Stop),
                         [](const auto& p) { return nameOf(p.param); });

} // namespace
