// A receiver or a sender killed (SIGKILL) at chosen moments of a transfer: right after a part
// file is made, right after a file is placed, right after a source is opened, and on an exFAT
// volume (no O_TMPFILE, no RENAME_NOREPLACE, numbers given to files as they are looked up)
// right after a part file is made under its name and right after the empty name-holder of a
// placement is made, with the volume mounted again meanwhile in one case. Each time it is
// started again and Continue is pressed there; the transfer ends with exactly the sent tree: no
// "name (1)" copy of a file it wrote, no part file or name-holder left, and no placed file sent
// again. Also sides killed while their database refuses to store the transfer's end.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "case_name.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "exfat_volume.h"
#include "peer_process.h"
#include "preload.h"
#include "qt_printers.h"
#include "test_files.h"

using namespace std::chrono_literals;
using pelu::test::ExfatVolume;
using pelu::test::PeerProcess;
using pelu::test::readFile;
using pelu::test::treeOf;
using pelu::test::writeFile;

namespace {

constexpr int kSmallFiles = 1500;
constexpr qsizetype kBigBytes = 24 * 1024 * 1024;
// On the exFAT volume (64 MiB): tiny files in nested folders, empty ones, one larger file.
constexpr int kExfatTinyFiles = 400;
constexpr int kExfatEmptyFiles = 12;
constexpr qsizetype kExfatBigBytes = 6 * 1024 * 1024;

enum class Side { Sender, Receiver };
enum class Disk { Local, Exfat };

// One kill of one side: after the Nth event of its kind in that side's run.
struct Kill {
    Side side;
    const char* on; // "part", "holder", "place" or "read"
    int at;
    // The volume is mounted again before the side starts again (its files get other numbers).
    bool remount = false;
    // The side starts again on its database as the build before made it (schema 6, part files
    // known by the numbers the disk gave them then).
    bool earlierBuild = false;
};

// The kills in the order they come; each side runs with its next one preloaded.
struct KillCase {
    const char* name;
    std::vector<Kill> kills;
    Disk disk = Disk::Local;
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.generate() & 0xff);
    return b;
}

// Bytes of the files under their final names below `root` (part files left out).
qint64 placedBytes(const QString& root)
{
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".pelu-part")))
            bytes += QFileInfo(path).size();
    }
    return bytes;
}

// Two pelu-peer processes, the sender A and the receiver B, killed and started again.
class KillFixture : public ::testing::Test {
protected:
    // The receiver's downloads in a folder of its own on the exFAT volume; false to skip.
    bool onExfat()
    {
        ExfatVolume& volume = ExfatVolume::instance();
        if (!volume.skipReason().isEmpty())
            return false;
        exfat = true;
        downloads = volume.path() + QLatin1Char('/') +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .section(QLatin1Char('/'), -1);
        return QDir().mkpath(downloads);
    }

    // The end of both logs, to see where a failed case stood.
    void TearDown() override
    {
        if (exfat) {
            a_.reset();
            b_.reset();
            QDir(downloads).removeRecursively();
        }
        if (!HasFailure())
            return;
        for (const QTemporaryDir* home : {&homeA, &homeB}) {
            const QStringList lines = QString::fromStdString(pelu::test::readCoreLog(home->path())).split('\n');
            std::cerr << "---- " << (home == &homeA ? "sender" : "receiver") << " log, last lines\n"
                      << lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join('\n').toStdString() << "\n";
        }
    }

    // Starts a side; the victim with the kill given, preloaded.
    void start(Side side, const Kill* kill)
    {
        auto& slot = side == Side::Sender ? a_ : b_;
        slot = std::make_unique<PeerProcess>();
        PeerProcess& p = *slot;
        QStringList env;
        if (kill) {
            env << pelu::test::preloadVariable(QStringLiteral(PELU_KILL_SHIM))
                << QStringLiteral("PELU_KILL_ON=%1").arg(QLatin1String(kill->on))
                << QStringLiteral("PELU_KILL_AT=%1").arg(kill->at)
                << QStringLiteral("PELU_KILL_UNDER=%1").arg(source.path());
        }
        p.addEnvironment(env);
        const QTemporaryDir& home = side == Side::Sender ? homeA : homeB;
        ASSERT_TRUE(p.start(home.path(), {QStringLiteral("--name"), side == Side::Sender ? "A" : "B"}));
    }

    PeerProcess& peer(Side side) { return side == Side::Sender ? *a_ : *b_; }

    // The database of a side as the build before would have left it: no name-holder column,
    // schema 6, each part file on record by a number.
    static void asTheBuildBeforeLeftIt(const QTemporaryDir& home)
    {
        QDirIterator it(home.path(), {QStringLiteral("pelucore.db")}, QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(it.hasNext());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(it.next().toUtf8().constData(), &db), SQLITE_OK);
        for (const char* sql : {"UPDATE transfer_files SET part_inode = 1000 + file_id, part_dev = 0, part_born = 0 "
                                "WHERE part_inode != 0",
                                "ALTER TABLE transfer_files DROP COLUMN holding", "PRAGMA user_version=6"})
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    void link() { ASSERT_TRUE(a_->linkWith(*b_)); }

    QString status(Side side)
    {
        return peer(side).recordStatus(side == Side::Sender, side == Side::Sender ? sentId : receivedId);
    }

    // The bytes each Continue found missing so far, from the receiver's log.
    std::vector<qint64> missingBytes()
    {
        const std::string log = pelu::test::readCoreLog(homeB.path());
        static const QRegularExpression re(
            QStringLiteral("offsets of Continue attempt \\d+ sent: \\d+ files, (\\d+) bytes missing"));
        std::vector<qint64> missing;
        auto it = re.globalMatch(QString::fromStdString(log));
        while (it.hasNext())
            missing.push_back(it.next().captured(1).toLongLong());
        return missing;
    }

    // Offers `paths` to the receiver, which accepts them into `downloads`.
    void sendAndAccept(const QStringList& paths)
    {
        PeerProcess& a = *a_;
        PeerProcess& b = *b_;
        qsizetype from = b.lineCount();
        const auto sent = a.command(QStringLiteral("send %1 --to %2").arg(paths.join(QLatin1Char(' ')), b.peerId()));
        ASSERT_TRUE(sent && sent->startsWith(QLatin1String("ok send"))) << sent.value_or("").toStdString();
        sentId = PeerProcess::field(*sent, "id").toULongLong();
        const auto offered = b.waitLine(QStringLiteral("^event newReceivedRecord "), 30s, &from);
        ASSERT_TRUE(offered);
        receivedId = PeerProcess::field(*offered, "id").toULongLong();
        const auto accepted = b.command(QStringLiteral("accept %1 %2").arg(receivedId).arg(downloads));
        // A kill at its first part file can come before the answer reaches the receiver's host.
        if (!accepted && b.waitEnded(0ms))
            return;
        ASSERT_TRUE(accepted && accepted->startsWith(QLatin1String("ok accept")))
            << accepted.value_or("").toStdString();
    }

    // Both sides end the transfer COMPLETED.
    void waitCompleted()
    {
        for (const Side side : {Side::Receiver, Side::Sender}) {
            QString last;
            pelu::test::pollUntil(
                [&] {
                    last = status(side);
                    return last == "TRANSFER_STATUS_COMPLETED" || last == "TRANSFER_STATUS_FAILED" ||
                        last == "TRANSFER_STATUS_CANCELLED";
                },
                120s);
            ASSERT_EQ(last, "TRANSFER_STATUS_COMPLETED") << (side == Side::Sender ? "sender" : "receiver");
        }
    }

    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QString downloads;
    bool exfat = false;
    std::unique_ptr<PeerProcess> a_;
    std::unique_ptr<PeerProcess> b_;
    uint64_t sentId = 0;
    uint64_t receivedId = 0;
};

class KilledTransfer : public KillFixture, public ::testing::WithParamInterface<KillCase> {
protected:
    void SetUp() override
    {
        writeFile(source.filePath("a_first.txt"), randomBytes(3000, 1));
        if (GetParam().disk == Disk::Exfat) {
            if (!onExfat())
                GTEST_SKIP() << ExfatVolume::instance().skipReason().toStdString();
            for (int i = 0; i < kExfatTinyFiles; ++i)
                writeFile(source.filePath(QStringLiteral("tree/d%1/e%2/f%3.txt")
                                              .arg(i / 100)
                                              .arg(i / 10 % 10)
                                              .arg(i, 3, 10, QLatin1Char('0'))),
                          randomBytes(1 + (i * 53) % 700, quint32(i + 10)));
            for (int i = 0; i < kExfatEmptyFiles; ++i)
                writeFile(source.filePath(QStringLiteral("tree/d%1/empty%2").arg(i % 4).arg(i)), {});
            QDir().mkpath(source.filePath("tree/d1/nothing/inside"));
            writeFile(source.filePath("tree/z_big.bin"), randomBytes(kExfatBigBytes, 3));
            total = placedBytes(source.path());
            return;
        }
        for (int i = 0; i < kSmallFiles; ++i)
            writeFile(source.filePath(QStringLiteral("tree/d%1/f%2.bin")
                                          .arg(i / 100, 2, 10, QLatin1Char('0'))
                                          .arg(i, 3, 10, QLatin1Char('0'))),
                      randomBytes(1 + (i * 37) % 4000, quint32(i + 10)));
        writeFile(source.filePath("tree/y_big.bin"), randomBytes(kBigBytes, 2));
        writeFile(source.filePath("tree/z_big.bin"), randomBytes(kBigBytes, 3));
        total = placedBytes(source.path());
        downloads = homeB.path() + QStringLiteral("/Downloads");
    }

    qint64 total = 0;
};

TEST_P(KilledTransfer, ContinueEndsWithExactlyTheSentTree)
{
    const KillCase& c = GetParam();
    // The next kill of a side after the kth, if any.
    const auto nextOf = [&](Side side, size_t from) -> const Kill* {
        for (size_t k = from; k < c.kills.size(); ++k)
            if (c.kills[k].side == side)
                return &c.kills[k];
        return nullptr;
    };
    start(Side::Receiver, nextOf(Side::Receiver, 0));
    start(Side::Sender, nextOf(Side::Sender, 0));
    link();
    ASSERT_NO_FATAL_FAILURE(sendAndAccept({source.filePath("a_first.txt"), source.filePath("tree")}));

    for (size_t k = 0; k < c.kills.size(); ++k) {
        const Side victim = c.kills[k].side;
        const Side other = victim == Side::Sender ? Side::Receiver : Side::Sender;
        // A later kill's moment may not come: what was left went through before it.
        bool completed = false;
        ASSERT_TRUE(pelu::test::pollUntil(
            [&] {
                completed = k > 0 && status(other) == "TRANSFER_STATUS_COMPLETED";
                return completed || peer(victim).waitEnded(100ms);
            },
            120s))
            << "not killed at kill " << k;
        if (completed)
            break;
        ASSERT_TRUE(pelu::test::pollUntil([&] { return status(other) == "TRANSFER_STATUS_PAUSED"; }, 60s));
        if (c.kills[k].remount) {
            ASSERT_TRUE(ExfatVolume::instance().remount());
        }
        if (c.kills[k].earlierBuild) {
            ASSERT_NO_FATAL_FAILURE(asTheBuildBeforeLeftIt(victim == Side::Sender ? homeA : homeB));
        }
        start(victim, nextOf(victim, k + 1));
        link();
        ASSERT_EQ(status(victim), "TRANSFER_STATUS_PAUSED");
        // What the transfer placed before the kill is not sent again.
        const qint64 placed = placedBytes(downloads);
        const size_t continues = missingBytes().size();
        const auto resumed = victim == Side::Sender ? a_->command(QStringLiteral("resume-send %1").arg(sentId))
                                                    : b_->command(QStringLiteral("resume-receive %1").arg(receivedId));
        ASSERT_TRUE(resumed && resumed->startsWith(QLatin1String("ok "))) << resumed.value_or("").toStdString();
        ASSERT_TRUE(pelu::test::pollUntil([&] { return missingBytes().size() > continues; }, 30s));
        EXPECT_LE(missingBytes().back(), total - placed) << "after kill " << k;
    }
    ASSERT_NO_FATAL_FAILURE(waitCompleted());
    const auto received = treeOf(downloads);
    const auto expected = treeOf(source.path());
    std::vector<QString> extra;
    std::vector<QString> missingOrDifferent;
    for (const auto& [path, bytes] : received)
        if (!expected.count(path))
            extra.push_back(path);
    for (const auto& [path, bytes] : expected) {
        const auto it = received.find(path);
        if (it == received.end() || it->second != bytes)
            missingOrDifferent.push_back(path);
    }
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra, first " << extra.front().toStdString();
    EXPECT_TRUE(missingOrDifferent.empty())
        << missingOrDifferent.size() << " missing or different, first " << missingOrDifferent.front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    , KilledTransfer,
    ::testing::Values(
        KillCase{"receiver_right_after_its_first_part_file", {{Side::Receiver, "part", 1}}},
        KillCase{"receiver_right_after_its_first_placed_file", {{Side::Receiver, "place", 1}}},
        KillCase{"receiver_inside_the_small_files", {{Side::Receiver, "part", 700}}},
        KillCase{"receiver_three_times",
                 {{Side::Receiver, "place", 300}, {Side::Receiver, "place", 200}, {Side::Receiver, "part", 2}}},
        KillCase{"receiver_inside_a_big_file", {{Side::Receiver, "part", kSmallFiles + 2}}},
        // The sender twice, then the receiver while it is still the same run.
        KillCase{"sender_twice_then_the_receiver",
                 {{Side::Sender, "read", 200}, {Side::Sender, "read", 300}, {Side::Receiver, "place", 900}}},
        // exFAT: a part file made under its name, before its number is on record.
        KillCase{"exfat_receiver_right_after_a_part_file_is_made", {{Side::Receiver, "part", 1}}, Disk::Exfat},
        // exFAT: the empty name-holder made, the part file not yet renamed over it.
        KillCase{"exfat_receiver_right_after_a_name_holder", {{Side::Receiver, "holder", 1}}, Disk::Exfat},
        KillCase{"exfat_receiver_right_after_a_name_holder_twice",
                 {{Side::Receiver, "holder", 3}, {Side::Receiver, "holder", 1}},
                 Disk::Exfat},
        KillCase{"exfat_receiver_at_several_moments",
                 {{Side::Receiver, "part", 150},
                  {Side::Receiver, "holder", 60},
                  {Side::Receiver, "place", 40},
                  {Side::Receiver, "part", 30},
                  {Side::Receiver, "holder", 120}},
                 Disk::Exfat},
        // The volume mounted again while the receiver is down: its files have other numbers.
        KillCase{"exfat_receiver_and_the_volume_mounted_again",
                 {{Side::Receiver, "part", 200, true}, {Side::Receiver, "holder", 50, true}},
                 Disk::Exfat},
        // Killed by the build before, which knew the part files there by their numbers, and
        // started again by this one.
        KillCase{
            "exfat_receiver_killed_by_the_build_before", {{Side::Receiver, "part", 250, true, true}}, Disk::Exfat}),
    pelu::test::CaseName());

// Which sides are killed while the database refuses to store the transfer's end.
struct OwedCase {
    const char* name;
    bool receiver;
    bool sender;
};

void PrintTo(const OwedCase& c, std::ostream* os)
{
    *os << c.name;
}

class KilledWhileOwed : public ::testing::TestWithParam<OwedCase> {
protected:
    static constexpr qsizetype kBytes = 8 * 1024 * 1024;
    static constexpr qint64 kRate = 2 * 1024 * 1024;

    void TearDown() override
    {
        if (!HasFailure())
            return;
        for (const auto& [name, p] : {std::pair{"sender", a_.get()}, std::pair{"receiver", b_.get()}})
            if (p)
                std::cerr << "---- " << name << " " << p->describe();
    }

    QString flag(Side side) const { return flags.filePath(side == Side::Sender ? "a" : "b"); }

    // Its database refuses writes while its flag exists.
    void start(Side side)
    {
        auto& slot = side == Side::Sender ? a_ : b_;
        slot = std::make_unique<PeerProcess>();
        const QTemporaryDir& home = side == Side::Sender ? homeA : homeB;
        slot->addEnvironment({pelu::test::preloadVariable(QStringLiteral(PELU_KILL_SHIM)),
                              QStringLiteral("PELU_REFUSE_UNDER=%1/db/").arg(home.path()),
                              QStringLiteral("PELU_REFUSE_WHILE=%1").arg(flag(side))});
        QStringList args{QStringLiteral("--name"), side == Side::Sender ? "A" : "B"};
        if (side == Side::Sender)
            args << QStringLiteral("--send-rate") << QString::number(kRate);
        ASSERT_TRUE(slot->start(home.path(), args));
    }

    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QTemporaryDir flags;
    std::unique_ptr<PeerProcess> a_;
    std::unique_ptr<PeerProcess> b_;
};

// The end is stored nowhere but in memory when the side is killed; started again with a
// database that takes writes, the receiver shows COMPLETED at once, and the sender, PAUSED,
// settles COMPLETED once linked, its Continue then answered as done.
TEST_P(KilledWhileOwed, EndsCompletedAfterTheRestart)
{
    const OwedCase& c = GetParam();
    const QString sourcePath = source.filePath("big.bin");
    writeFile(sourcePath, randomBytes(kBytes, 7));
    const QString downloads = homeB.path() + QStringLiteral("/Downloads");
    ASSERT_NO_FATAL_FAILURE(start(Side::Receiver));
    ASSERT_NO_FATAL_FAILURE(start(Side::Sender));
    ASSERT_TRUE(a_->linkWith(*b_));
    qsizetype from = b_->lineCount();
    const auto sent = a_->command(QStringLiteral("send %1 --to %2").arg(sourcePath, b_->peerId()));
    ASSERT_TRUE(sent && sent->startsWith(QLatin1String("ok send"))) << sent.value_or("").toStdString();
    const uint64_t sentId = PeerProcess::field(*sent, "id").toULongLong();
    const auto offered = b_->waitLine(QStringLiteral("^event newReceivedRecord "), 30s, &from);
    ASSERT_TRUE(offered);
    const uint64_t receivedId = PeerProcess::field(*offered, "id").toULongLong();
    const auto accepted = b_->command(QStringLiteral("accept %1 %2").arg(receivedId).arg(downloads));
    ASSERT_TRUE(accepted && accepted->startsWith(QLatin1String("ok accept"))) << accepted.value_or("").toStdString();

    // The part file under its name is on record: from here on the database refuses.
    const QString part = downloads + QStringLiteral("/big.bin.pelu-part");
    ASSERT_TRUE(pelu::test::pollUntil([&] { return QFileInfo(part).size() > 0; }, 60s));
    for (const Side side : {Side::Receiver, Side::Sender})
        if (side == Side::Receiver ? c.receiver : c.sender)
            writeFile(flag(side), {});
    ASSERT_TRUE(
        pelu::test::pollUntil([&] { return b_->recordStatus(false, receivedId) == "TRANSFER_STATUS_COMPLETED"; }, 60s));
    ASSERT_TRUE(
        pelu::test::pollUntil([&] { return a_->recordStatus(true, sentId) == "TRANSFER_STATUS_COMPLETED"; }, 60s));
    for (const Side side : {Side::Receiver, Side::Sender}) {
        if (!(side == Side::Receiver ? c.receiver : c.sender))
            continue;
        const QString home = side == Side::Sender ? homeA.path() : homeB.path();
        const std::string log = pelu::test::readCoreLog(home);
        ASSERT_NE(log.find("TRANSFER_STATUS_COMPLETED 0, not stored yet"), std::string::npos) << log;
        PeerProcess& p = side == Side::Sender ? *a_ : *b_;
        p.kill();
        ASSERT_TRUE(p.waitEnded(30s));
        ASSERT_TRUE(QFile::remove(flag(side)));
        ASSERT_NO_FATAL_FAILURE(start(side));
    }

    EXPECT_EQ(b_->recordStatus(false, receivedId).toStdString(), "TRANSFER_STATUS_COMPLETED");
    EXPECT_EQ(QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"big.bin"});
    EXPECT_EQ(readFile(downloads + "/big.bin"), readFile(sourcePath));
    if (c.sender) {
        EXPECT_EQ(a_->recordStatus(true, sentId).toStdString(), "TRANSFER_STATUS_PAUSED");
        ASSERT_TRUE(a_->linkWith(*b_));
        EXPECT_TRUE(
            pelu::test::pollUntil([&] { return a_->recordStatus(true, sentId) == "TRANSFER_STATUS_COMPLETED"; }, 60s));
        const auto resumed = a_->command(QStringLiteral("resume-send %1").arg(sentId));
        EXPECT_TRUE(resumed && resumed->startsWith(QLatin1String("ok "))) << resumed.value_or("").toStdString();
    }
    EXPECT_EQ(a_->recordStatus(true, sentId).toStdString(), "TRANSFER_STATUS_COMPLETED");
}

INSTANTIATE_TEST_SUITE_P(, KilledWhileOwed,
                         ::testing::Values(OwedCase{"receiver", true, false}, OwedCase{"sender", false, true},
                                           OwedCase{"both", true, true}),
                         pelu::test::CaseName());

// Where files are known by their names alone (exFAT), the receiver killed with a part file's
// path on record and the part file not yet made, and then a file of the same size stands under
// that file's name (a user's, put there while the receiver was down, or its case twin, placed just
// before): the Continue leaves it as it is and the sent file arrives under a free name.
struct InTheWayCase {
    const char* name;
    // The files sent, in the order sent.
    std::vector<std::pair<QString, QByteArray>> sent;
    // Killed right before the Nth part file is made under its name.
    int killAt;
    // A user's file put under that name while the receiver is down (none if empty).
    QString usersName;
    // Files of another transfer, received whole once the receiver is back, before the Continue.
    std::vector<std::pair<QString, QByteArray>> later;
    // The names at the end, in lower case, each with the sent (or user's) file it holds.
    std::map<QString, QString> expected;
    // Sent together: either twin may be placed first and keep the name.
    bool eitherFirst = false;
};

void PrintTo(const InTheWayCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileInTheWay : public KillFixture, public ::testing::WithParamInterface<InTheWayCase> {
protected:
    void SetUp() override
    {
        if (!onExfat())
            GTEST_SKIP() << ExfatVolume::instance().skipReason().toStdString();
    }

    // Writes the files into the source folder: their paths, their bytes kept by name.
    QStringList sources(const std::vector<std::pair<QString, QByteArray>>& files, const QString& folder)
    {
        QStringList paths;
        for (const auto& [name, bytes] : files) {
            writeFile(QDir(source.filePath(folder)).filePath(name), bytes);
            contents.emplace(name, bytes);
            paths << QDir(source.filePath(folder)).filePath(name);
        }
        return paths;
    }

    std::map<QString, QByteArray> contents;
};

TEST_P(FileInTheWay, StaysAndTheSentFileArrivesUnderAFreeName)
{
    const InTheWayCase& c = GetParam();
    const Kill kill{Side::Receiver, "before-part", c.killAt};
    start(Side::Receiver, &kill);
    start(Side::Sender, nullptr);
    link();
    ASSERT_NO_FATAL_FAILURE(sendAndAccept(sources(c.sent, QStringLiteral("first"))));
    ASSERT_TRUE(b_->waitEnded(60s)) << "not killed";
    ASSERT_TRUE(pelu::test::pollUntil([&] { return status(Side::Sender) == "TRANSFER_STATUS_PAUSED"; }, 60s));
    if (!c.usersName.isEmpty()) {
        const QByteArray users = randomBytes(contents.at(c.usersName).size(), 99);
        writeFile(QDir(downloads).filePath(c.usersName), users);
        contents.emplace(QStringLiteral("user's"), users);
    }
    start(Side::Receiver, nullptr);
    link();
    ASSERT_EQ(status(Side::Receiver), "TRANSFER_STATUS_PAUSED");
    if (!c.later.empty()) {
        const uint64_t first[] = {sentId, receivedId};
        ASSERT_NO_FATAL_FAILURE(sendAndAccept(sources(c.later, QStringLiteral("later"))));
        ASSERT_NO_FATAL_FAILURE(waitCompleted());
        sentId = first[0];
        receivedId = first[1];
    }
    const auto resumed = b_->command(QStringLiteral("resume-receive %1").arg(receivedId));
    ASSERT_TRUE(resumed && resumed->startsWith(QLatin1String("ok "))) << resumed.value_or("").toStdString();
    ASSERT_NO_FATAL_FAILURE(waitCompleted());

    std::map<QString, QString> found;
    for (const auto& [path, bytes] : treeOf(downloads)) {
        QString whose = QStringLiteral("unknown bytes");
        for (const auto& [name, sent] : contents)
            if (sent == bytes)
                whose = name;
        found.emplace(path.toLower(), whose);
    }
    std::map<QString, QString> swapped;
    for (const auto& [name, whose] : c.expected)
        swapped.emplace(name,
                        whose == c.sent.front().first      ? c.sent.back().first
                            : whose == c.sent.back().first ? c.sent.front().first
                                                           : whose);
    if (c.eitherFirst && found == swapped)
        return;
    EXPECT_EQ(found, c.expected);
}

QByteArray sized(quint32 seed)
{
    return randomBytes(4096, seed);
}

INSTANTIATE_TEST_SUITE_P(
    , FileInTheWay,
    ::testing::Values(InTheWayCase{"a_users_file_of_its_size_put_there_while_the_receiver_is_down",
                                   {{"same05.bin", sized(5)}},
                                   1,
                                   "same05.bin",
                                   {},
                                   {{"same05.bin", "user's"}, {"same05 (1).bin", "same05.bin"}}},
                      // Sent together: the twin placed before the kill, or its part file standing there.
                      InTheWayCase{"its_case_twin_sent_with_it",
                                   {{"Same05.bin", sized(6)}, {"same05.bin", sized(5)}},
                                   2,
                                   {},
                                   {},
                                   {{"same05.bin", "Same05.bin"}, {"same05 (1).bin", "same05.bin"}},
                                   true},
                      InTheWayCase{"its_case_twin_placed_by_another_transfer_just_before",
                                   {{"same05.bin", sized(5)}},
                                   1,
                                   {},
                                   {{"Same05.bin", sized(6)}},
                                   {{"same05.bin", "Same05.bin"}, {"same05 (1).bin", "same05.bin"}}}),
    pelu::test::CaseName());

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ExfatVolume::enterOwnMountNamespace();
    const int result = RUN_ALL_TESTS();
    ExfatVolume::instance().release();
    return result;
}
