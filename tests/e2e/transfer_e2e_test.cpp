// Two pelu-peer processes move files and folders; reject, cancel, pause and resume from each
// side; a killed sender and a killed receiver, each started again and resumed; names at the
// length limit; offers crafted to escape the download folder or at the size ceiling.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "case_name.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "peer_process.h"
#include "pump_until.h"
#include "test_files.h"

using namespace std::chrono_literals;
using pelu::test::PeerProcess;
using pelu::test::pumpUntil;
using pelu::test::RawPeer;

namespace {

using pelu::test::readFile;
using pelu::test::writeFile;

// The initialiser registers the environment during static initialisation, which is before
// RUN_ALL_TESTS can start. GoogleTest takes ownership of the object, so it must not be deleted
// here.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

} // namespace

namespace {

// The length is also the seed, so a given size yields the same bytes on every run, and two files
// of equal size made this way have equal content.
QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(static_cast<quint32>(n));
    for (qsizetype i = 0; i < n; ++i)
        b[i] = static_cast<char>(gen.generate() & 0xff);
    return b;
}

// Relative path -> content hash ("dir" for folders), for comparing trees.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> out;
    // Hidden entries and folders are listed as well, so a missing dot file or a missing empty
    // folder makes two snapshots differ.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray value = "dir";
        if (!info.isDir()) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            value = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        }
        // Keys are relative to the root, so trees under different parents, such as the source and
        // the download folder, can be compared directly.
        out.insert(QDir(root).relativeFilePath(path), value);
    }
    return out;
}

// Unfinished downloads are recognised by their name suffix at any depth. The paths returned
// include the root, so they can be opened or measured as they are.
QStringList partFiles(const QString& root)
{
    QStringList out;
    QDirIterator it(root, {QStringLiteral("*.pelu-part")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

// The blanks after the id and the status are part of the match: without them id 1 would also match
// a record whose id is 12. The leading anchor keeps sent and received records apart.
QString recordPattern(const char* direction, const QString& id, const char* status)
{
    return QStringLiteral("^record %1 id=%2 .*status=%3 ").arg(QLatin1String(direction), id, QLatin1String(status));
}

// Peer a sends and peer b receives, each with its own home folder. A test calls startPair first,
// because the link and the downloads path used by the other helpers are set up there.
class TransferE2E : public ::testing::Test {
protected:
    // sendRate: bytes per second the sender is held to (0: as fast as it goes).
    void startPair(bool autoAccept, qint64 sendRate = 0)
    {
        QStringList senderArgs{QStringLiteral("--name"), QStringLiteral("Sender")};
        if (sendRate > 0)
            senderArgs << QStringLiteral("--send-rate") << QString::number(sendRate);
        ASSERT_TRUE(a.start(homeA.path(), senderArgs));
        QStringList args{QStringLiteral("--name"), QStringLiteral("Receiver")};
        if (autoAccept)
            args.append(QStringLiteral("--auto-accept"));
        ASSERT_TRUE(b.start(homeB.path(), args));
        const auto linked = a.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(b.peerId()).arg(b.port()));
        ASSERT_TRUE(linked && *linked == QLatin1String("ok connect"));
        // The connect answer comes from the sender only. Waiting for the receiver's own event
        // makes sure both ends know of the link before a test sends anything.
        ASSERT_TRUE(b.waitLine(QStringLiteral("^event connectedDeviceChanged")));
        downloads = homeB.path() + QStringLiteral("/Downloads");
    }

    // Sends and returns (sender id, receiver id).
    std::pair<QString, QString> send(const QStringList& paths)
    {
        // The position is taken before the command goes out, so the event is found even if it
        // arrives ahead of the sender's answer, and the event of an earlier send is not mistaken
        // for this one.
        qsizetype fromB = b.lineCount();
        QStringList quotedPaths;
        // Paths are joined with blanks below and may contain blanks themselves, so each one is
        // quoted to remain a single argument.
        for (const QString& path : paths)
            quotedPaths.append(pelu::test::jsonQuoted(path));
        const auto answer =
            a.command(QStringLiteral("send %1 --to %2").arg(quotedPaths.join(QLatin1Char(' ')), b.peerId()));
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value. On failure the caller gets empty ids.
        EXPECT_TRUE(answer && answer->startsWith(QLatin1String("ok send")))
            << (answer ? answer->toStdString() : "none");
        const QString sentId = answer ? PeerProcess::field(*answer, QStringLiteral("id")) : QString();
        const auto offered = b.waitLine(QStringLiteral("^event newReceivedRecord"), 30s, &fromB);
        EXPECT_TRUE(offered);
        return {sentId, offered ? PeerProcess::field(*offered, QStringLiteral("id")) : QString()};
    }

    // The two sides know the transfer by different ids. They are waited for one after the other,
    // each with the full timeout, so a call can last twice that long; if the sender's wait fails,
    // the receiver is not waited for.
    bool waitBoth(const QString& sentId, const QString& receivedId, const char* status,
                  std::chrono::milliseconds timeout = 30s)
    {
        return a.waitLine(recordPattern("sent", sentId, status), timeout).has_value() &&
            b.waitLine(recordPattern("received", receivedId, status), timeout).has_value();
    }

    // Both peers' state, lines and core logs, for a failure's message.
    std::string peers()
    {
        return "Sender " + a.describe() + pelu::test::readCoreLog(homeA.path()) + "\nReceiver " + b.describe() +
            pelu::test::readCoreLog(homeB.path());
    }

    // The record line that `record` prints now.
    static QString currentRecord(PeerProcess& p, const char* direction, const QString& id)
    {
        // Counting lines before the command keeps an older record line with the same id from being
        // returned as the current state.
        qsizetype from = p.lineCount();
        p.send(QStringLiteral("record %1 %2").arg(QLatin1String(direction), id));
        const auto line = p.waitLine(QStringLiteral("^record %1 id=%2 ").arg(QLatin1String(direction), id), 30s, &from);
        // The command's closing line is awaited too, so its output is over before the caller goes
        // on. If no record line came, the result is an empty string.
        p.waitLine(QStringLiteral("^ok record"), 30s, &from);
        return line.value_or(QString());
    }

    // Members are destroyed in reverse order, so the processes declared below go before the
    // temporary folders they work in are removed. Keep the folders declared first.
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QString downloads;
    PeerProcess a;
    PeerProcess b;
};

// The tree mixes a file of several megabytes, empty files, a hidden file, an empty folder and
// non-ASCII names, since each could be lost or altered separately.
TEST_F(TransferE2E, FileAndNestedFolderArriveByteIdenticalAndASecondSendIsRenamed)
{
    startPair(true);
    writeFile(source.filePath("報告-2024.txt"), "Grüße aus dem Bericht\n");
    const QString dir = source.filePath("dir");
    // The 17 extra bytes give 3145745 bytes, so the size is no multiple of a power-of-two block
    // and the last piece is a short one.
    writeFile(dir + "/big.bin", randomBytes(3 * 1024 * 1024 + 17));
    writeFile(dir + "/empty.txt", QByteArray());
    writeFile(dir + "/sub/deeper/ünïcödé 文件.md", "# title\n");
    writeFile(dir + "/sub/.hidden", "h");
    writeFile(dir + "/sub/zero", QByteArray());
    QDir().mkpath(dir + "/sub/empty folder");

    const auto [sentId, receivedId] = send({source.filePath("報告-2024.txt"), dir});
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_COMPLETED"));
    EXPECT_EQ(snapshot(downloads + "/dir"), snapshot(dir));
    EXPECT_EQ(snapshot(downloads).value(QStringLiteral("報告-2024.txt")),
              snapshot(source.path()).value(QStringLiteral("報告-2024.txt")));

    // The folder name is now taken in the downloads, so the same folder must arrive beside the
    // first copy under a numbered name, leaving that copy untouched.
    const auto [sentAgain, receivedAgain] = send({dir});
    ASSERT_TRUE(waitBoth(sentAgain, receivedAgain, "TRANSFER_STATUS_COMPLETED"));
    EXPECT_EQ(snapshot(downloads + "/dir (1)"), snapshot(dir));
    EXPECT_TRUE(partFiles(downloads).isEmpty());

    // Each side's record names the other side's id, so the two can be paired.
    for (const auto& [sent, received] : {std::pair{sentId, receivedId}, std::pair{sentAgain, receivedAgain}}) {
        EXPECT_EQ(PeerProcess::field(currentRecord(a, "sent", sent), QStringLiteral("remote")), received);
        EXPECT_EQ(PeerProcess::field(currentRecord(b, "received", received), QStringLiteral("remote")), sent);
    }
}

// The receiver runs without automatic acceptance, so the offer stays open until the reject command
// answers it. Both records must then give the receiver's rejection as the reason.
TEST_F(TransferE2E, RejectCancelsBothSides)
{
    startPair(false);
    writeFile(source.filePath("f.txt"), "x");
    const auto [sentId, receivedId] = send({source.filePath("f.txt")});
    ASSERT_EQ(b.command(QStringLiteral("reject %1").arg(receivedId))->toStdString(),
              "ok reject id=" + receivedId.toStdString());
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_CANCELLED"));
    for (PeerProcess* p : {&a, &b}) {
        const auto line = p->waitLine(QStringLiteral("status=TRANSFER_STATUS_CANCELLED"));
        ASSERT_TRUE(line);
        EXPECT_EQ(PeerProcess::field(*line, QStringLiteral("reason")).toStdString(),
                  "TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED");
    }
    EXPECT_TRUE(QDir(downloads).isEmpty());
}

// A name of `bytes` bytes of UTF-8: "名" (3 bytes) and "a", ending in ".txt".
QString nameOfBytes(int bytes)
{
    QString name;
    // The count starts at 4 for the ".txt" appended at the end.
    int used = 4;
    // Stopping one byte short leaves room for one to three "a" characters. For 255 bytes, 83 wide
    // characters bring the count from 4 to 253, and two "a" fill the rest; for 254 bytes one "a"
    // is enough.
    while (used + 3 <= bytes - 1) {
        name += QStringLiteral("名");
        used += 3;
    }
    while (used < bytes) {
        name += QLatin1Char('a');
        ++used;
    }
    return name + QStringLiteral(".txt");
}

class LongNamesE2E : public TransferE2E, public ::testing::WithParamInterface<int> {};

// Sent twice, as a file and inside a folder: the part files and the second copy's
// "name (1).txt" must fit in a name.
TEST_P(LongNamesE2E, ArriveAndASecondCopyGetsAShortenedName)
{
    const QString name = nameOfBytes(GetParam());
    // The cases depend on exact byte lengths, so the generated name is checked before anything is
    // sent.
    ASSERT_EQ(name.toUtf8().size(), GetParam());
    startPair(true);
    writeFile(source.filePath(name), "top " + QByteArray::number(GetParam()));
    const QString dir = source.filePath(QStringLiteral("folder with blanks"));
    writeFile(dir + "/" + name, "inner");
    // The first round finds the names free and the second finds them taken, which forces the
    // numbered copies.
    for (int round = 0; round < 2; ++round) {
        const auto [sentId, receivedId] = send({source.filePath(name), dir});
        ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_COMPLETED")) << "round " << round;
    }
    const QStringList top = QDir(downloads).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(top.size(), 2) << top.join(QLatin1Char('|')).toStdString();
    for (const QString& n : top) {
        // The limit is counted in UTF-8 bytes, not characters, so shortening has to work on the
        // encoded name.
        EXPECT_LE(n.toUtf8().size(), 255);
        EXPECT_TRUE(n.endsWith(QLatin1String(".txt")));
        EXPECT_EQ(readFile(downloads + "/" + n), "top " + QByteArray::number(GetParam()));
    }
    // Only the second copy may be shortened; the first must keep the sent name exactly.
    EXPECT_TRUE(top.contains(name));
    EXPECT_EQ(snapshot(downloads + "/folder with blanks"), snapshot(dir));
    EXPECT_EQ(snapshot(downloads + "/folder with blanks (1)"), snapshot(dir));
    EXPECT_TRUE(partFiles(downloads).isEmpty());
}

// The values lie around the points where a suffix stops fitting in 255 bytes. The part suffix
// ".pelu-part" takes 10, so 245 just fits and 246 does not. The " (1)" of a second copy takes 4,
// so 250 still fits with it, while 254 and 255 do not.
INSTANTIATE_TEST_SUITE_P(, LongNamesE2E, ::testing::Values(240, 245, 246, 250, 254, 255),
                         [](const auto& c) { return "bytes_" + std::to_string(c.param); });

// Chooses which peer issues the cancel or pause command: true picks a with the sent id, false
// picks b with the received id.
struct Side {
    const char* name;
    bool sender;
};

// A folder whose first file is small and done quickly, then a big one that takes seconds.
void makeSlowFolder(const QString& dir)
{
    writeFile(dir + "/a_small.txt", "small and done");
    // 12 MiB lasts about six seconds at the 2 MiB/s used by the cancel test and about three at the
    // 4 MiB/s of the pause test, which leaves time to act in the middle of the file.
    writeFile(dir + "/b_big.bin", randomBytes(12 * 1024 * 1024));
}

class CancelFrom : public TransferE2E, public ::testing::WithParamInterface<Side> {};

// Cancels while one file is complete and the next is partly written, because the two are treated
// differently: the finished file stays and the part file goes.
TEST_P(CancelFrom, EndsBothSidesRemovesPartsKeepsFinishedFiles)
{
    startPair(true, 2 * 1024 * 1024);
    const QString dir = source.filePath("dir");
    makeSlowFolder(dir);
    const auto [sentId, receivedId] = send({dir});
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_TRANSFERRING"));
    // The small file is finished and the big one has begun.
    ASSERT_TRUE(pumpUntil(
        [&] { return QFileInfo::exists(downloads + "/dir/a_small.txt") && !partFiles(downloads).isEmpty(); }));

    const bool bySender = GetParam().sender;
    PeerProcess& side = bySender ? a : b;
    // Each side has its own command and its own id for the same transfer, so the id must match the
    // peer that gets the command.
    const QString command =
        bySender ? QStringLiteral("cancel-send %1").arg(sentId) : QStringLiteral("cancel-receive %1").arg(receivedId);
    ASSERT_TRUE(side.command(command)->startsWith(QLatin1String("ok ")));
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_CANCELLED"));
    const char* reason =
        bySender ? "TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER" : "TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER";
    // Both records must name the side that cancelled, whichever peer the line is read from.
    for (PeerProcess* p : {&a, &b}) {
        const auto line = p->waitLine(QStringLiteral("status=TRANSFER_STATUS_CANCELLED"));
        ASSERT_TRUE(line);
        EXPECT_EQ(PeerProcess::field(*line, QStringLiteral("reason")).toStdString(), reason);
    }
    std::this_thread::sleep_for(300ms); // data still on its way is dropped, not written
    EXPECT_TRUE(partFiles(downloads).isEmpty());
    // The partly received file must not show up under its final name either, where it would pass
    // for a complete one.
    EXPECT_FALSE(QFileInfo::exists(downloads + "/dir/b_big.bin"));
    QFile small(downloads + "/dir/a_small.txt");
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    EXPECT_EQ(small.readAll(), "small and done");
}

INSTANTIATE_TEST_SUITE_P(, CancelFrom, ::testing::Values(Side{"sender", true}, Side{"receiver", false}),
                         pelu::test::CaseName());

class PauseFrom : public TransferE2E, public ::testing::WithParamInterface<Side> {};

// Pauses in the middle of the big file, shows that the byte count stands still, then resumes from
// the same side and compares the whole tree.
TEST_P(PauseFrom, HoldsBothSidesThenResumesToACompleteCopy)
{
    startPair(true, 4 * 1024 * 1024);
    const QString dir = source.filePath("dir");
    makeSlowFolder(dir);
    const auto [sentId, receivedId] = send({dir});
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_TRANSFERRING"));
    std::this_thread::sleep_for(500ms);

    const bool bySender = GetParam().sender;
    PeerProcess& side = bySender ? a : b;
    // The part of the command shared by pausing and resuming; the prefix is added at each call,
    // giving for example pause-send and later resume-send with the same id.
    const QString verb =
        bySender ? QStringLiteral("send %1").arg(sentId) : QStringLiteral("receive %1").arg(receivedId);
    ASSERT_TRUE(side.command(QStringLiteral("pause-") + verb)->startsWith(QLatin1String("ok ")));
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_PAUSED"));
    const char* by = bySender ? "TRANSFER_PAUSED_BY_SENDER" : "TRANSFER_PAUSED_BY_RECEIVER";
    for (PeerProcess* p : {&a, &b}) {
        const auto line = p->waitLine(QStringLiteral("status=TRANSFER_STATUS_PAUSED"));
        ASSERT_TRUE(line);
        EXPECT_EQ(PeerProcess::field(*line, QStringLiteral("pausedBy")).toStdString(), by);
    }
    // Held: once what was on its way has landed, nothing more arrives.
    std::this_thread::sleep_for(800ms);
    // Two readings 800 ms apart are compared. At 4 MiB/s a transfer that was still running would
    // have moved on by roughly 3 MiB between them.
    const QString first = currentRecord(b, "received", receivedId);
    std::this_thread::sleep_for(800ms);
    const QString second = currentRecord(b, "received", receivedId);
    // Without this check two missing records would give equal empty fields, and the comparison
    // below would pass without showing anything.
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    EXPECT_EQ(PeerProcess::field(first, QStringLiteral("done")), PeerProcess::field(second, QStringLiteral("done")));
    // A count below the big file's size shows that the pause came before the end, so the count did
    // not stand still merely because everything had arrived.
    EXPECT_LT(PeerProcess::field(second, QStringLiteral("done")).toLongLong(), 12 * 1024 * 1024);

    // The sender already printed a transferring record before the pause. Searching from here
    // accepts only one printed after the resume.
    qsizetype fromA = a.lineCount();
    const auto resumeStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(side.command(QStringLiteral("resume-") + verb, 5s)->startsWith(QLatin1String("ok ")));
    // The command may take up to 5 s to answer, but more than 2 s counts as a failure, so a slow
    // answer is reported as such and not as a missing one.
    EXPECT_LT(std::chrono::steady_clock::now() - resumeStart, 2s);
    EXPECT_TRUE(a.waitLine(recordPattern("sent", sentId, "TRANSFER_STATUS_TRANSFERRING"), 30s, &fromA));
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_COMPLETED"));
    EXPECT_EQ(snapshot(downloads + "/dir"), snapshot(dir));
}

INSTANTIATE_TEST_SUITE_P(, PauseFrom, ::testing::Values(Side{"sender", true}, Side{"receiver", false}),
                         pelu::test::CaseName());

TEST_F(TransferE2E, AKilledSenderLeavesTheReceiverPausedWithItsPartFile)
{
    startPair(true, 2 * 1024 * 1024);
    const QString dir = source.filePath("dir");
    makeSlowFolder(dir);
    const auto [sentId, receivedId] = send({dir});
    ASSERT_TRUE(b.waitLine(recordPattern("received", receivedId, "TRANSFER_STATUS_TRANSFERRING")));
    // Killed once the big file has begun.
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo(downloads + "/dir/b_big.bin.pelu-part").size() > 0; }));
    a.kill();
    const auto paused = b.waitLine(recordPattern("received", receivedId, "TRANSFER_STATUS_PAUSED"), 30s);
    ASSERT_TRUE(paused);
    // Neither user asked for this pause, so the field that names the pausing side must be empty.
    // That sets a lost link apart from a pause by command.
    EXPECT_EQ(PeerProcess::field(*paused, QStringLiteral("pausedBy")), QString());
    EXPECT_GT(PeerProcess::field(currentRecord(b, "received", receivedId), QStringLiteral("done")).toLongLong(), 0);
    // The small file, whole, is placed once its flush is done; the big one's part file stays.
    EXPECT_TRUE(pumpUntil([&] { return partFiles(downloads).size() == 1; })) << partFiles(downloads).size();

    // Started again, the sender goes on from what the receiver holds.
    PeerProcess again;
    // The same home folder is used again, so the new process finds the stored record under the old
    // id. No send rate is passed this time, so the rest goes at full speed.
    ASSERT_TRUE(again.start(homeA.path(), {QStringLiteral("--name"), QStringLiteral("Sender")}));
    EXPECT_EQ(PeerProcess::field(currentRecord(again, "sent", sentId), QStringLiteral("status")),
              QLatin1String("TRANSFER_STATUS_PAUSED"));
    // The old link died with the process, and the peers must be connected again before the
    // transfer can be resumed.
    const auto linked = again.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(b.peerId()).arg(b.port()));
    ASSERT_TRUE(linked && *linked == QLatin1String("ok connect"));
    ASSERT_TRUE(again.command(QStringLiteral("resume-send %1").arg(sentId), 10s)->startsWith(QLatin1String("ok ")));
    ASSERT_TRUE(b.waitLine(recordPattern("received", receivedId, "TRANSFER_STATUS_COMPLETED"), 60s))
        << peers() << "\nSender again " << again.describe();
    ASSERT_TRUE(again.waitLine(recordPattern("sent", sentId, "TRANSFER_STATUS_COMPLETED"), 30s))
        << peers() << "\nSender again " << again.describe();
    EXPECT_EQ(snapshot(downloads + "/dir"), snapshot(dir));
}

// A receiver stopped (SIGSTOP) for longer than a link may stay silent: the sender pauses rather
// than failing; continued, the receiver finds the link gone and pauses too; Continue completes it.
TEST_F(TransferE2E, AStoppedReceiverPausesTheTransferAndContinueCompletesIt)
{
    startPair(true, 2 * 1024 * 1024);
    const QString dir = source.filePath("dir");
    // 16 MiB at 2 MiB/s lasts about eight seconds, so the file is still under way when the
    // receiver is stopped.
    writeFile(dir + "/big.bin", randomBytes(16 * 1024 * 1024));
    const auto [sentId, receivedId] = send({dir});
    ASSERT_TRUE(b.waitLine(recordPattern("received", receivedId, "TRANSFER_STATUS_TRANSFERRING"))) << peers();
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo(downloads + "/dir/big.bin.pelu-part").size() > 0; })) << peers();
    qsizetype fromA = a.lineCount();
    b.freeze(true);
    // The pattern also accepts a failed record, so a wrong outcome ends the wait at once and is
    // reported by the status check below instead of by a timeout.
    const auto sender = a.waitLine(
        QStringLiteral("^record sent id=%1 .*status=TRANSFER_STATUS_(PAUSED|FAILED) ").arg(sentId), 60s, &fromA);
    // The receiver is continued before the result is asserted, because a failing ASSERT leaves the
    // test at once and would skip this call.
    b.freeze(false);
    ASSERT_TRUE(sender) << peers();
    EXPECT_EQ(PeerProcess::field(*sender, QStringLiteral("status")), QLatin1String("TRANSFER_STATUS_PAUSED"))
        << peers();
    ASSERT_TRUE(b.waitLine(recordPattern("received", receivedId, "TRANSFER_STATUS_PAUSED"), 60s)) << peers();
    // The pause must keep what was received, as the resumed transfer builds on it.
    EXPECT_EQ(partFiles(downloads).size(), 1);

    const auto linked = a.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(b.peerId()).arg(b.port()));
    ASSERT_TRUE(linked && *linked == QLatin1String("ok connect")) << peers();
    const auto resumed = a.command(QStringLiteral("resume-send %1").arg(sentId), 10s);
    ASSERT_TRUE(resumed && resumed->startsWith(QLatin1String("ok "))) << peers();
    ASSERT_TRUE(waitBoth(sentId, receivedId, "TRANSFER_STATUS_COMPLETED", 60s)) << peers();
    EXPECT_EQ(snapshot(downloads + "/dir"), snapshot(dir));
}

// The counterpart of the killed sender: here the receiver's stored record and its part file must
// both survive the kill, and the resume command comes from the receiver.
TEST_F(TransferE2E, AKilledReceiverStartsPausedWithItsPartFileAndContinueCompletesIt)
{
    startPair(true, 2 * 1024 * 1024);
    const QString dir = source.filePath("dir");
    writeFile(dir + "/big.bin", randomBytes(12 * 1024 * 1024));
    const auto [sentId, receivedId] = send({dir});
    ASSERT_TRUE(b.waitLine(recordPattern("received", receivedId, "TRANSFER_STATUS_TRANSFERRING")));
    // Killed once a part of the file is there.
    ASSERT_TRUE(pumpUntil([&] {
        const QStringList parts = partFiles(downloads);
        // At least 2 MiB must be on disk before the kill, so the restarted receiver has real
        // progress to report.
        return parts.size() == 1 && QFileInfo(parts.first()).size() >= 2 * 1024 * 1024;
    }));
    b.kill();
    ASSERT_EQ(partFiles(downloads).size(), 1);
    ASSERT_TRUE(a.waitLine(recordPattern("sent", sentId, "TRANSFER_STATUS_PAUSED"), 30s));

    PeerProcess again;
    // Started without automatic acceptance: a transfer that was accepted before must go on after
    // the resume command alone.
    ASSERT_TRUE(again.start(homeB.path(), {QStringLiteral("--name"), QStringLiteral("Receiver")}));
    const QString record = currentRecord(again, "received", receivedId);
    EXPECT_EQ(PeerProcess::field(record, QStringLiteral("status")), QLatin1String("TRANSFER_STATUS_PAUSED"));
    EXPECT_GT(PeerProcess::field(record, QStringLiteral("done")).toLongLong(), 0);
    EXPECT_EQ(partFiles(downloads).size(), 1);
    // The id and port are read from the new process, since the address used for the killed one may
    // no longer hold.
    const auto linked = a.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(again.peerId()).arg(again.port()));
    ASSERT_TRUE(linked && *linked == QLatin1String("ok connect"));
    ASSERT_TRUE(
        again.command(QStringLiteral("resume-receive %1").arg(receivedId), 10s)->startsWith(QLatin1String("ok ")));
    ASSERT_TRUE(again.waitLine(recordPattern("received", receivedId, "TRANSFER_STATUS_COMPLETED"), 60s));
    ASSERT_TRUE(a.waitLine(recordPattern("sent", sentId, "TRANSFER_STATUS_COMPLETED"), 30s));
    EXPECT_EQ(snapshot(downloads + "/dir"), snapshot(dir));
    EXPECT_TRUE(partFiles(downloads).isEmpty());
}

// The path is put into the offer unchanged, and the name labels the case.
struct Hostile {
    const char* name;
    const char* path;
};

class HostileOfferE2E : public ::testing::TestWithParam<Hostile> {};

// A raw peer builds the frames itself, so the offer carries the path exactly as written. Automatic
// acceptance is on, so the refusal has to come from the receiver's own check and not from a user
// who has yet to answer.
TEST_P(HostileOfferE2E, IsRefusedAndWritesNothing)
{
    QTemporaryDir home;
    PeerProcess b;
    ASSERT_TRUE(b.start(home.path(), {QStringLiteral("--auto-accept")}));
    RawPeer raw;
    ASSERT_TRUE(raw.link(b.port()));
    ASSERT_TRUE(b.waitLine(QStringLiteral("^event connectedDeviceChanged")));

    pelu_wire::Frame frame;
    auto* offer = frame.mutable_offer();
    offer->set_transferid(5);
    auto* file = offer->add_files();
    file->set_fileid(1);
    file->set_path(GetParam().path);
    // The size equals the four bytes of data sent later, so the path is the only odd thing about
    // the offer.
    file->set_size(4);
    auto* item = offer->add_items();
    item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
    item->set_fileid(1);
    raw.sendFrame(frame);
    const auto refused = raw.waitFrame(
        [](const auto& f) { return f.has_control() && f.control().action() == pelu_wire::TransferControl::REFUSE; },
        30000);
    ASSERT_TRUE(refused);
    // Whatever else it sends now is not taken as data.
    pelu_wire::Frame chunk;
    // The chunk names the refused transfer and its file and is marked as the last one, so it would
    // complete the file if the receiver still took data for it.
    chunk.mutable_chunk()->set_transferid(5);
    chunk.mutable_chunk()->set_fileid(1);
    chunk.mutable_chunk()->set_data("evil");
    chunk.mutable_chunk()->set_last(true);
    raw.sendFrame(chunk);
    std::this_thread::sleep_for(300ms);
    // Searching from the first line also catches a record that was announced before the refusal
    // was sent.
    qsizetype from = 0;
    EXPECT_FALSE(b.waitLine(QStringLiteral("^event newReceivedRecord"), 100ms, &from));
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The core's own files only: its database, identity and log.
        EXPECT_TRUE(path.contains(QLatin1String("/db/")) || path.contains(QLatin1String("/logs/")))
            << path.toStdString();
    }
    // A clean answer to quit also shows that the process survived the refused offer and the stray
    // chunk.
    EXPECT_TRUE(b.quit());
}

// An offer of this shape holds one directory entry and one item per folder, plus folders times
// files file entries.
struct OfferSize {
    const char* name;
    int folders; // top-level folder items
    int files;   // files below each folder
    bool taken;
};

class OfferSizeE2E : public ::testing::TestWithParam<OfferSize> {};

// Up to the ceiling of entries an offer is taken promptly and the link stays up; past it the
// offer is refused, and the link stays up as well.
TEST_P(OfferSizeE2E, IsTakenUpToTheCeilingAndRefusedPastIt)
{
    QTemporaryDir home;
    PeerProcess b;
    // Without automatic acceptance an accepted offer only creates a record and waits, so no file
    // data has to be supplied.
    ASSERT_TRUE(b.start(home.path()));
    RawPeer raw;
    ASSERT_TRUE(raw.link(b.port()));
    ASSERT_TRUE(b.waitLine(QStringLiteral("^event connectedDeviceChanged")));

    const OfferSize& c = GetParam();
    pelu_wire::Frame frame;
    auto* offer = frame.mutable_offer();
    offer->set_transferid(9);
    // Ids only need to be distinct. Starting at 77 and going up in steps of 1009 makes them
    // neither consecutive nor usable as positions in the list.
    uint64_t fileId = 77;
    for (int d = 0; d < c.folders; ++d) {
        const std::string folder = "d" + std::to_string(d);
        // The folder is listed twice, as a directory entry and as a top-level item, while the
        // files below it are tied to it only by their paths.
        offer->add_directories()->set_path(folder);
        auto* item = offer->add_items();
        item->set_kind(core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
        item->set_name(folder);
        for (int f = 0; f < c.files; ++f) {
            auto* file = offer->add_files();
            file->set_fileid(fileId);
            fileId += 1009;
            file->set_path(folder + "/f" + std::to_string(f));
            file->set_size(1);
        }
    }
    raw.sendFrame(frame);
    // A large offer takes a while to send, so the search covers all output since the start and
    // cannot miss an early event.
    qsizetype from = 0;
    if (c.taken) {
        EXPECT_TRUE(b.waitLine(QStringLiteral("^event newReceivedRecord"), 30s, &from));
    } else {
        EXPECT_TRUE(raw.waitFrame(
            [](const auto& f) { return f.has_control() && f.control().action() == pelu_wire::TransferControl::REFUSE; },
            30000));
    }
    // The link answers as before: a clipboard text goes through.
    pelu_wire::Frame clip;
    clip.mutable_clipboardtext()->set_messageid(1);
    clip.mutable_clipboardtext()->set_text("still here");
    raw.sendFrame(clip);
    // The acknowledgement can come only if the link still carries frames both ways, which must
    // hold after a taken offer as well as after a refused one.
    EXPECT_TRUE(raw.waitFrame([](const auto& f) { return f.has_clipboardack(); }, 30000));
    EXPECT_TRUE(b.quit());
}

// With 20000 folders, three files each make 60000 file entries and are taken, while four each make
// 80000 and are refused. The case with 33000 empty folders shows that many folders alone are no
// ground for refusal.
INSTANTIATE_TEST_SUITE_P(, OfferSizeE2E,
                         ::testing::Values(OfferSize{"many_folders", 33000, 0, true},
                                           OfferSize{"at_the_ceiling", 20000, 3, true},
                                           OfferSize{"past_the_ceiling", 20000, 4, false}),
                         pelu::test::CaseName());

// The third path begins with an ordinary folder: "a/../../x" enters a, returns to the root and
// then leaves it, ending at "../x". A check of the first component alone would let it through.
INSTANTIATE_TEST_SUITE_P(, HostileOfferE2E,
                         ::testing::Values(Hostile{"parent", "../x"}, Hostile{"absolute", "/tmp/pelu-e2e-x"},
                                           Hostile{"escape", "a/../../x"}),
                         pelu::test::CaseName());

} // namespace
