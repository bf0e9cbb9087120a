// A receiver or a sender killed (SIGKILL) at chosen moments of a transfer: right after a part
// file is made, right after a file is placed, right after a source is opened, and on an exFAT
// volume (no O_TMPFILE, no RENAME_NOREPLACE, numbers given to files as they are looked up)
// right after a part file is made under its name and right after the empty name-holder of a
// placement is made, with the volume mounted again meanwhile in one case. Each time it is
// started again and Continue is pressed there; the transfer ends with exactly the sent tree: no
// "name (1)" copy of a file it wrote, no part file or name-holder left, and no placed file sent
// again.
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
#include "test_files.h"

using namespace std::chrono_literals;
using pelu::test::ExfatVolume;
using pelu::test::PeerProcess;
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

class KilledTransfer : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override
    {
        writeFile(source.filePath("a_first.txt"), randomBytes(3000, 1));
        if (GetParam().disk == Disk::Exfat) {
            ExfatVolume& volume = ExfatVolume::instance();
            if (!volume.skipReason().isEmpty())
                GTEST_SKIP() << volume.skipReason().toStdString();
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
            downloads = volume.path() + QLatin1Char('/') +
                QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                    .section(QLatin1Char('/'), -1);
            ASSERT_TRUE(QDir().mkpath(downloads));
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

    // The end of both logs, to see where a failed case stood.
    void TearDown() override
    {
        if (GetParam().disk == Disk::Exfat && !downloads.isEmpty()) {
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

    void link()
    {
        PeerProcess& a = *a_;
        PeerProcess& b = *b_;
        const auto linked = a.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(b.peerId()).arg(b.port()));
        ASSERT_TRUE(linked && *linked == QLatin1String("ok connect"));
        for (PeerProcess* p : {&a, &b}) {
            const QString other = p == &a ? b.peerId() : a.peerId();
            ASSERT_TRUE(pelu::test::pollUntil(
                [&] {
                    for (const QString& d : p->devices(true))
                        if (PeerProcess::field(d, "id") == other &&
                            PeerProcess::field(d, "status") == QLatin1String("CONNECTION_STATUS_CONNECTED"))
                            return true;
                    return false;
                },
                30s));
        }
    }

    QString status(Side side)
    {
        PeerProcess& p = peer(side);
        const QString kind = side == Side::Sender ? QStringLiteral("sent") : QStringLiteral("received");
        const uint64_t id = side == Side::Sender ? sentId : receivedId;
        qsizetype from = p.lineCount();
        if (!p.command(QStringLiteral("record %1 %2").arg(kind).arg(id)))
            return {};
        QString found;
        for (; from < p.lines().size(); ++from)
            if (p.lines().at(from).startsWith(QStringLiteral("record %1 id=%2 ").arg(kind).arg(id)))
                found = PeerProcess::field(p.lines().at(from), "status");
        return found;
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

    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QString downloads;
    qint64 total = 0;
    std::unique_ptr<PeerProcess> a_;
    std::unique_ptr<PeerProcess> b_;
    uint64_t sentId = 0;
    uint64_t receivedId = 0;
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
    PeerProcess* a = a_.get();
    PeerProcess* b = b_.get();
    qsizetype from = b->lineCount();
    const auto sent = a->command(
        QStringLiteral("send %1 %2 --to %3").arg(source.filePath("a_first.txt"), source.filePath("tree"), b->peerId()));
    ASSERT_TRUE(sent && sent->startsWith(QLatin1String("ok send"))) << sent.value_or("").toStdString();
    sentId = PeerProcess::field(*sent, "id").toULongLong();
    const auto offered = b->waitLine(QStringLiteral("^event newReceivedRecord "), 30s, &from);
    ASSERT_TRUE(offered);
    receivedId = PeerProcess::field(*offered, "id").toULongLong();
    const auto accepted = b->command(QStringLiteral("accept %1 %2").arg(receivedId).arg(downloads));
    ASSERT_TRUE(accepted && accepted->startsWith(QLatin1String("ok accept"))) << accepted.value_or("").toStdString();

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
    ASSERT_TRUE(pelu::test::pollUntil([&] { return status(Side::Receiver) == "TRANSFER_STATUS_COMPLETED"; }, 120s));
    ASSERT_TRUE(pelu::test::pollUntil([&] { return status(Side::Sender) == "TRANSFER_STATUS_COMPLETED"; }, 60s));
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

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ExfatVolume::enterOwnMountNamespace();
    const int result = RUN_ALL_TESTS();
    ExfatVolume::instance().release();
    return result;
}
