// Transfers cut short mid-file: by a link that is cut and comes back, by a side that quits and
// starts again, by a side that never comes back, by a source changed meanwhile. Each pauses and
// either goes on from the receiver's bytes on disk or ends with its reason.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "case_name.h"
#include "core_harness.h"
#include "link_relay.h"
#include "send_pump.h"
#include "test_files.h"
#include "transfer_pair.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::LinkRelay;
using pelu::test::listTree;
using pelu::test::pollUntil;
using pelu::test::readFile;
using pelu::test::RunningCore;
using pelu::test::writeFile;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// Held to this, a file of kFileBytes is still on its way when the link goes.
constexpr qint64 kSendRate = 4 * 1000 * 1000;
constexpr qsizetype kFileBytes = 24 * 1000 * 1000;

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

enum class Side { Sender, Receiver };

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = startSender();
        b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
        idA = a->deviceId();
        idB = b->deviceId();
        downloads = homeB.path() + QStringLiteral("/Downloads");
    }

    std::unique_ptr<RunningCore> startSender()
    {
        auto params = pelu::test::initParams(homeA.path().toStdString(), "Sender");
        params.set_sendratelimit(kSendRate);
        return std::make_unique<RunningCore>(params);
    }

    // a links to b, on the given port (b's own unless a relay stands between).
    void link(uint16_t port = 0)
    {
        const std::string id = idB;
        const uint32_t to = port ? port : b->port();
        const auto r = a->call([&](auto& q) {
            auto* c = q.mutable_connectpeerbylan();
            c->set_remotepeerid(id);
            c->set_port(to);
            c->add_iplist("127.0.0.1");
        });
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        ASSERT_TRUE(b->waitStatus(idA, CONNECTION_STATUS_CONNECTED));
        ASSERT_TRUE(a->waitStatus(idB, CONNECTION_STATUS_CONNECTED));
    }

    // Sends `name` (a folder with the file inside, when `inFolder`), accepted, until a quarter
    // of it is on b's disk.
    void startTransfer(bool inFolder = false)
    {
        const QString path = inFolder ? source.filePath("dir/sub/big.bin") : source.filePath("big.bin");
        writeFile(path, randomBytes(kFileBytes, 7));
        const QString item = inFolder ? source.filePath("dir") : path;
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
        });
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        sentId = r.sendfile().transferid();
        const auto offer = b->host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s);
        ASSERT_TRUE(offer);
        receivedId = offer->newreceivedrecord().transferid();
        ASSERT_EQ(b->code(b->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(receivedId); })),
                  core2host::OK);
        partPath = downloads + (inFolder ? "/dir/sub/big.bin.pelu-part" : "/big.bin.pelu-part");
        sourcePath = path;
        ASSERT_TRUE(pollUntil([&] { return sizeOf(partPath) >= kFileBytes / 4; }, 60s));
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

    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QString downloads;
    QString partPath;
    QString sourcePath;
    std::unique_ptr<RunningCore> a;
    std::unique_ptr<RunningCore> b;
    std::string idA;
    std::string idB;
    uint64_t sentId = 0;
    uint64_t receivedId = 0;
};

class LinkCut : public Interrupted, public ::testing::WithParamInterface<Side> {};

// The link is down for 30 s: both sides find it silent and pause; linked again, Continue on
// either side sends only what the receiver's disk lacks.
TEST_P(LinkCut, PausesBothSidesAndContinueSendsOnlyWhatIsMissing)
{
    auto relay = std::make_unique<LinkRelay>(b->port());
    link(relay->port());
    startTransfer();
    const auto cutAt = std::chrono::steady_clock::now();
    relay->cut();
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
    ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_PAUSED));
    expectPausedWithoutAuthor(*a, true, sentId);
    expectPausedWithoutAuthor(*b, false, receivedId);
    EXPECT_TRUE(QFileInfo::exists(partPath));

    // The rest of the 30 s of the cut.
    std::this_thread::sleep_until(cutAt + 30s);
    relay->restore();
    link(relay->port());
    // What the receiver holds once its writer has drained.
    ASSERT_TRUE(pollUntil([&] {
        return receivedRecord(*b, receivedId).transferringcontext().transferredsize() ==
            static_cast<uint64_t>(sizeOf(partPath));
    }));
    const uint64_t missing = kFileBytes - static_cast<uint64_t>(sizeOf(partPath));
    ASSERT_GT(missing, 0u);
    relay->resetCount();
    const auto resumed = resume(GetParam());
    ASSERT_EQ(a->code(resumed), core2host::OK) << resumed.metadata().errinfo();
    expectCompletedIdentical();
    // Framing and TLS take a little; one queue's worth of chunks may be on the way twice.
    const uint64_t bound = missing + missing / 50 + pelu::core::SendPump::kHighWater + 64 * 1024;
    EXPECT_LE(relay->forwarded(), bound) << "missing " << missing;
    EXPECT_GE(relay->forwarded(), missing);
}

INSTANTIATE_TEST_SUITE_P(, LinkCut, ::testing::Values(Side::Sender, Side::Receiver),
                         [](const auto& p) { return p.param == Side::Sender ? "sender" : "receiver"; });

class Restart : public Interrupted, public ::testing::WithParamInterface<Side> {};

// One side quits mid-file and starts again: the other saw the link go and paused, the restarted
// one starts PAUSED with the part file kept, and Continue there completes it.
TEST_P(Restart, PausesBothSidesAndContinueCompletesIt)
{
    link();
    startTransfer();
    const bool senderQuits = GetParam() == Side::Sender;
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
        b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
    expectPausedWithoutAuthor(*a, true, sentId);
    expectPausedWithoutAuthor(*b, false, receivedId);
    EXPECT_EQ(sizeOf(partPath), held);
    link();
    const auto resumed = resume(GetParam());
    ASSERT_EQ(a->code(resumed), core2host::OK) << resumed.metadata().errinfo();
    expectCompletedIdentical();
}

INSTANTIATE_TEST_SUITE_P(, Restart, ::testing::Values(Side::Sender, Side::Receiver),
                         [](const auto& p) { return p.param == Side::Sender ? "sender" : "receiver"; });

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
// with its reason, and nothing of the new content reaches the receiver.
TEST_P(SourceChangedWhilePaused, FailsBothSidesWithItsReason)
{
    link();
    startTransfer();
    b.reset();
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
    GetParam().change(sourcePath);
    b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
    link();
    ASSERT_EQ(a->code(resume(Side::Sender)), core2host::OK);
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_FAILED));
    ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_FAILED));
    EXPECT_EQ(sentRecord(*a, sentId).failedcontext().transferfailedreason(), GetParam().reason);
    EXPECT_EQ(receivedRecord(*b, receivedId).failedcontext().transferfailedreason(), GetParam().reason);
    EXPECT_GT(receivedRecord(*b, receivedId).transferringcontext().transferredsize(), 0u);
    EXPECT_TRUE(listTree(downloads).isEmpty()) << listTree(downloads).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    , SourceChangedWhilePaused,
    ::testing::Values(SourceCase{"removed", [](const QString& p) { QFile::remove(p); },
                                 TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND},
                      SourceCase{"rewritten", [](const QString& p) { writeFile(p, randomBytes(kFileBytes, 8)); },
                                 TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED}),
    pelu::test::CaseName());

} // namespace
