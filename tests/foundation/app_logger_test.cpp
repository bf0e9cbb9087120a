/*
 * Tests the process-wide logger through the files it leaves on disk: line format, day folders,
 * rotation by size and removal of old folders. LoggerFixture roots the logger in a temporary
 * folder and pins its clock and time zone, so paths and stamps can be predicted exactly. A typical
 * test prepares files, logs, flushes and then reads the result. The flush has to come before the
 * read, and the fixture puts the shared logger back afterwards because it outlives the test.
 */
#include "foundation/app_logger.h"
#include "foundation/log_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pelu {
namespace {

// A file that can't be opened reads as empty, so a missing log shows up as a failed comparison
// with the expected text.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray readTail(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Clamped at zero for files shorter than the requested tail. Seeking avoids loading the large
    // files of the rotation tests.
    file.seek(qMax<qint64>(0, file.size() - bytes));
    return file.readAll();
}

// The process-wide logger rooted in a fresh folder, with a fixed clock and zone.
class LoggerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(documents_.isValid());
        logger().init(documents_.path());
        // Noon UTC on 15 March 2024 is 20:00:00 at UTC+8, the stamp that most expected lines below
        // carry.
        setNow(QDateTime(QDate(2024, 3, 15), QTime(12, 0), QTimeZone::utc()), QTimeZone::utc());
    }
    void TearDown() override
    {
        // Flushed before root, clock and zone change, so that the lines of this test are finished
        // under its own settings.
        logger().flush();
        logger().init({});
        logger().setClock({});
        logger().setLocalTimeZone(QTimeZone::systemTimeZone());
    }

    void setNow(const QDateTime& now, const QTimeZone& zone)
    {
        // Captures the moment by value: time stands still until setNow is called again, however
        // long the test takes.
        logger().setClock([now] { return now; });
        logger().setLocalTimeZone(zone);
    }
    QString root() const { return logfiles::appLogRoot(documents_.path()); }
    QString dayFolder(const QString& day) const { return root() + QLatin1Char('/') + day; }

    QTemporaryDir documents_;
};

// --- Stamps and day folders --------------------------------------------------------------

struct StampCase {
    const char* label;
    QDateTime now;
    QTimeZone zone;
    const char* stamp;
    // The day folder follows the date in zone, while stamp is at UTC+8, so the two may name
    // different days.
    const char* folder;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.label;
}

class LoggerStampTest : public LoggerFixture, public ::testing::WithParamInterface<StampCase> {};

TEST_P(LoggerStampTest, StampsUtcPlusEightAndFilesUnderTheLocalDate)
{
    const StampCase& c = GetParam();
    setNow(c.now, c.zone);
    logger().info(QStringLiteral("hello"));
    logger().flush();
    EXPECT_EQ(readAll(dayFolder(QString::fromLatin1(c.folder)) + QStringLiteral("/app.log")),
              QByteArray("[") + c.stamp + "] INFO | hello\n");
}

const QDateTime kNewYearEveUtc(QDate(2024, 12, 31), QTime(23, 30), QTimeZone::utc());

// At 23:30 UTC on 31 December the stamp reads 07:30 on 1 January, yet the UTC folder is still
// 2024-12-31; nine hours east it is already 2025-01-01. For WestOfUtc, 05:00 UTC is 19:00 the day
// before at UTC-10. NoFraction shows that 5.999 seconds are cut to 05, not rounded up. The labels
// become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Zones, LoggerStampTest,
    ::testing::Values(
        StampCase{"NewYearInUtc", kNewYearEveUtc, QTimeZone::utc(), "2025-01-01 07:30:00", "2024-12-31"},
        StampCase{"NewYearEastOfUtc", kNewYearEveUtc, QTimeZone(9 * 3600), "2025-01-01 07:30:00", "2025-01-01"},
        StampCase{"WestOfUtc", QDateTime(QDate(2025, 1, 1), QTime(5, 0), QTimeZone::utc()), QTimeZone(-10 * 3600),
                  "2025-01-01 13:00:00", "2024-12-31"},
        StampCase{"StampedFromLocalTime", QDateTime(QDate(2024, 7, 1), QTime(20, 0), QTimeZone(-4 * 3600)),
                  QTimeZone(-4 * 3600), "2024-07-02 08:00:00", "2024-07-01"},
        StampCase{"NoFraction", QDateTime(QDate(2024, 3, 15), QTime(10, 4, 5, 999), QTimeZone::utc()), QTimeZone::utc(),
                  "2024-03-15 18:04:05", "2024-03-15"}),
    [](const auto& c) { return std::string(c.param.label); });

// --- Levels and line format ----------------------------------------------------------------

TEST_F(LoggerFixture, DebugIsNeverWrittenAndErrorsFollowOnTheirOwnLine)
{
    logger().debug(QStringLiteral("hidden"), QStringLiteral("hidden too"));
    logger().info(QStringLiteral("[FFI] started"));
    logger().warn(QStringLiteral("slow"), QStringLiteral("timeout after 5s"));
    logger().error(QStringLiteral("失败"));
    logger().flush();
    // The whole file is compared, so any trace of the debug call, its message or its error text,
    // would fail the test. The second argument of warn goes on an indented line without a stamp,
    // and text is stored as UTF-8.
    EXPECT_EQ(readAll(dayFolder(QStringLiteral("2024-03-15")) + QStringLiteral("/app.log")),
              QByteArray("[2024-03-15 20:00:00] INFO | [FFI] started\n"
                         "[2024-03-15 20:00:00] WARN | slow\n"
                         "       Error: timeout after 5s\n") +
                  QStringLiteral("[2024-03-15 20:00:00] ERROR | 失败\n").toUtf8());
}

TEST_F(LoggerFixture, WithoutDocumentsFolderNothingIsWrittenAndLaterLinesStillArrive)
{
    // An empty folder turns writing off. Lines logged meanwhile are dropped, not kept for later:
    // the final check finds neither "lost" nor "lost too".
    logger().init({});
    logger().info(QStringLiteral("lost"));
    logger().flush();

    // A file where the log root should be: creating the folders fails.
    QFile blocker(documents_.path() + QStringLiteral("/logs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    logger().init(documents_.path());
    logger().info(QStringLiteral("lost too"));
    logger().flush();
    EXPECT_FALSE(QFileInfo::exists(root()));

    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    // No new init is needed after the obstacle is gone; the logger tries to create its folders
    // again for this line.
    logger().info(QStringLiteral("kept"));
    logger().flush();
    EXPECT_EQ(readAll(dayFolder(QStringLiteral("2024-03-15")) + QStringLiteral("/app.log")),
              QByteArray("[2024-03-15 20:00:00] INFO | kept\n"));
}

TEST_F(LoggerFixture, LinesFromSeveralThreadsArriveWholeAndInOrderPerThread)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                logger().info(QStringLiteral("t%1 line %2").arg(t).arg(i));
        });
    }
    // Joining first guarantees that the info calls have all returned, so the flush covers the
    // lines of every thread.
    for (auto& thread : threads)
        thread.join();
    logger().flush();

    const QList<QByteArray> lines =
        readAll(dayFolder(QStringLiteral("2024-03-15")) + QStringLiteral("/app.log")).split('\n');
    // Splitting at newlines leaves an empty last element, hence 4 * 300 + 1 = 1201.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1); // trailing newline
    std::vector<int> next(kThreads, 0);
    for (int i = 0; i < kThreads * kLines; ++i) {
        const QByteArray prefix("[2024-03-15 20:00:00] INFO | t");
        ASSERT_TRUE(lines[i].startsWith(prefix)) << lines[i].constData();
        const QList<QByteArray> words = lines[i].mid(prefix.size()).split(' ');
        ASSERT_EQ(words.size(), 3) << lines[i].constData();
        const int t = words[0].toInt();
        // next[t] is the line number expected from thread t. Lines of different threads may
        // interleave freely, but within one thread a lost, repeated or swapped line breaks the
        // count.
        EXPECT_EQ(words[2].toInt(), next[t]++) << lines[i].constData();
    }
}

// --- Rotation ------------------------------------------------------------------------------

struct ExistingFile {
    const char* name;
    qint64 size;
};

struct RotationCase {
    const char* label;
    std::vector<ExistingFile> files;
    // Name of the file that should receive the next line; it may be one of files or a new one.
    const char* target;
};

void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.label;
}

class LoggerRotationTest : public LoggerFixture, public ::testing::WithParamInterface<RotationCase> {};

// The file with the highest index is the current one, even if a lower one has room. Once it has
// reached the limit, the next index is opened.
TEST_P(LoggerRotationTest, AppendsToTheHighestFileUntilItHoldsFiftyMebibytes)
{
    const RotationCase& c = GetParam();
    const QString folder = dayFolder(QStringLiteral("2024-03-15"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const ExistingFile& file : c.files) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(file.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Setting the length without writing data makes a 50 MiB file cheap on file systems that
        // support holes.
        ASSERT_TRUE(f.resize(file.size)); // sparse
    }

    logger().info(QStringLiteral("next"));
    logger().flush();

    const QByteArray line("[2024-03-15 20:00:00] INFO | next\n");
    const QString target = folder + QLatin1Char('/') + QLatin1String(c.target);
    EXPECT_EQ(readTail(target, line.size()), line);
    // The target must grow by exactly one line if it existed before, and the other files must keep
    // their size.
    for (const ExistingFile& file : c.files) {
        if (QLatin1String(file.name) == QLatin1String(c.target)) {
            EXPECT_EQ(QFileInfo(target).size(), file.size + line.size());
        } else {
            EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + QLatin1String(file.name)).size(), file.size) << file.name;
        }
    }
}

// 50 * 1024 * 1024 bytes. A file of exactly this size counts as full.
constexpr qint64 kFull = 52428800;
// The size is checked before the write and the coming line is not counted in: 34 more bytes still
// go into this file, which ends at 52428833.
constexpr qint64 kAlmostFull = 52428799;

INSTANTIATE_TEST_SUITE_P(
    Sizes, LoggerRotationTest,
    ::testing::Values(RotationCase{"EmptyFolder", {}, "app.log"},
                      RotationCase{"OneByteBelowTheLimit", {{"app.log", kAlmostFull}}, "app.log"},
                      RotationCase{"AtTheLimit", {{"app.log", kFull}}, "app.1.log"},
                      RotationCase{"AboveTheLimit", {{"app.log", kFull + 100}}, "app.1.log"},
                      RotationCase{"GapInIndices", {{"app.log", kFull}, {"app.3.log", 10}}, "app.3.log"},
                      RotationCase{"HighestFull", {{"app.log", 10}, {"app.3.log", kFull}}, "app.4.log"},
                      RotationCase{
                          "HighestAlmostFull", {{"app.1.log", kFull}, {"app.2.log", kAlmostFull}}, "app.2.log"},
                      RotationCase{"ForeignNamesIgnored",
                                   {{"app.log", kFull}, {"app.0.log", kFull}, {"app.x.log", 1}, {"other.log", 1}},
                                   "app.1.log"}),
    [](const auto& c) { return std::string(c.param.label); });

// --- Clean-up of old day folders -------------------------------------------------------------

struct CleanupCase {
    const char* label;
    QByteArray zone; // IANA id, empty for UTC
    QDate today;
    const char* folder;
    // Whether the folder should still exist after the first line logged on today.
    bool kept;
};

void PrintTo(const CleanupCase& c, std::ostream* os)
{
    *os << c.label;
}

class LoggerCleanupTest : public LoggerFixture, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(LoggerCleanupTest, KeepsTodayAndTheSevenDaysBefore)
{
    const CleanupCase& c = GetParam();
    const QTimeZone zone = c.zone.isEmpty() ? QTimeZone::utc() : QTimeZone(c.zone);
    // Named zones depend on the time zone data of the system, so their cases are skipped where it
    // is absent.
    if (!zone.isValid())
        GTEST_SKIP() << "time zone data missing for " << c.zone.constData();
    // Half past midnight local time is still the previous day in UTC for the Berlin cases, so a
    // day taken from UTC would be off by one.
    setNow(QDateTime(c.today, QTime(0, 30), zone), zone);

    const QString folder = dayFolder(QString::fromLatin1(c.folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Gives the folder some content, so removing it has to work for folders that are not empty.
    QFile inside(folder + QStringLiteral("/app.log"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    // Its name is far older than the limit, so it survives because clean-up deletes folders and
    // leaves plain files alone.
    QFile loose(root() + QStringLiteral("/2000-01-01")); // a file, not a folder
    ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
    loose.close();

    logger().info(QStringLiteral("first line of the day"));
    logger().flush();

    EXPECT_EQ(QFileInfo::exists(folder), c.kept);
    EXPECT_TRUE(QFileInfo::exists(loose.fileName()));
    EXPECT_TRUE(QFileInfo::exists(dayFolder(logfiles::dayString(c.today)) + QStringLiteral("/app.log")));
}

// Names with three numeric parts count as dates even if out of range, and the excess rolls over.
// 2024-03-00 becomes 29 February and goes; 2024-02-38 becomes 9 March, since that February has 29
// days, and stays. Other names are left alone. The Berlin cases need calendar days: 168 hours
// before midnight on 3 November is 01:00 on 27 October, which would wrongly put that day's
// midnight past the limit.
INSTANTIATE_TEST_SUITE_P(
    Folders, LoggerCleanupTest,
    ::testing::Values(CleanupCase{"Today", {}, QDate(2024, 3, 15), "2024-03-15", true},
                      CleanupCase{"SevenDaysBefore", {}, QDate(2024, 3, 15), "2024-03-08", true},
                      CleanupCase{"EightDaysBefore", {}, QDate(2024, 3, 15), "2024-03-07", false},
                      CleanupCase{"MonthsBefore", {}, QDate(2024, 3, 15), "2023-12-01", false},
                      CleanupCase{"Unpadded", {}, QDate(2024, 3, 15), "2024-3-7", false},
                      CleanupCase{"DayZeroRollsBack", {}, QDate(2024, 3, 15), "2024-03-00", false},
                      CleanupCase{"Future", {}, QDate(2024, 3, 15), "2024-03-20", true},
                      CleanupCase{"MonthThirteenRollsForward", {}, QDate(2024, 3, 15), "2023-13-01", false},
                      CleanupCase{"DayOverflowRollsForward", {}, QDate(2024, 3, 15), "2024-02-38", true},
                      CleanupCase{"NotADate", {}, QDate(2024, 3, 15), "notes", true},
                      CleanupCase{"TwoParts", {}, QDate(2020, 3, 15), "2019-01", true},
                      CleanupCase{"FourParts", {}, QDate(2020, 3, 15), "2019-01-01-old", true},
                      // A week that ends daylight saving is 169 hours long; its first day stays.
                      CleanupCase{"AutumnWeekFirstDay", "Europe/Berlin", QDate(2024, 11, 3), "2024-10-27", true},
                      CleanupCase{"AutumnWeekDayBefore", "Europe/Berlin", QDate(2024, 11, 3), "2024-10-26", false},
                      CleanupCase{"SpringWeekFirstDay", "Europe/Berlin", QDate(2024, 4, 7), "2024-03-31", true},
                      CleanupCase{"SpringWeekDayBefore", "Europe/Berlin", QDate(2024, 4, 7), "2024-03-30", false}),
    [](const auto& c) { return std::string(c.param.label); });

// Two situations are covered: a link in the log root is left in place whatever its name, and a
// link inside an expired folder disappears with that folder. In both, the files it points to must
// survive.
TEST_F(LoggerFixture, CleanupNeverFollowsSymbolicLinks)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString precious = outside.path() + QStringLiteral("/precious.txt");
    QFile file(precious);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    ASSERT_TRUE(QDir().mkpath(root()));
    // An old-looking link to a folder elsewhere, and an old folder holding such a link.
    ASSERT_TRUE(QFile::link(outside.path(), root() + QStringLiteral("/2020-01-01")));
    const QString oldFolder = dayFolder(QStringLiteral("2020-01-02"));
    ASSERT_TRUE(QDir().mkpath(oldFolder));
    ASSERT_TRUE(QFile::link(outside.path(), oldFolder + QStringLiteral("/linked")));

    logger().info(QStringLiteral("line"));
    logger().flush();

    // Shows that clean-up really ran; without this the two checks below could pass with nothing
    // done.
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/2020-01-01")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(precious));
}

TEST_F(LoggerFixture, CleanupRunsOnTheFirstWriteOfEachDay)
{
    // Seven days before 15 March, so just inside the limit on the first day and eight days old on
    // the next.
    ASSERT_TRUE(QDir().mkpath(dayFolder(QStringLiteral("2024-03-08"))));
    logger().info(QStringLiteral("15 March"));
    logger().flush();
    EXPECT_TRUE(QFileInfo::exists(dayFolder(QStringLiteral("2024-03-08"))));

    // Only the clock moves, with no new init: the logger has to notice the change of date by
    // itself when the next line is written.
    setNow(QDateTime(QDate(2024, 3, 16), QTime(0, 1), QTimeZone::utc()), QTimeZone::utc());
    logger().info(QStringLiteral("16 March"));
    logger().flush();
    EXPECT_FALSE(QFileInfo::exists(dayFolder(QStringLiteral("2024-03-08"))));
}

} // namespace
} // namespace pelu
