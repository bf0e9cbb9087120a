// The core's log folder under its cap (files rolled over, the oldest removed first, nothing else
// touched) and the pace of lines others can cause (a monotonic clock, the oldest keys forgotten
// first).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core_log.h"
#include "line_pace.h"

using pelu::core::CoreLog;
using pelu::core::LinePace;
using pelu::core::LogLevel;

namespace {

// Returns void because ASSERT_TRUE needs it; a failed open ends this helper, not the test that
// called it.
void writeFile(const QString& path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'o'));
}

// The log files of the folder, relative, with their sizes.
std::map<QString, qint64> logFiles(const QString& dir)
{
    std::map<QString, qint64> files;
    QDirIterator it(dir, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The map sorts its keys as text, so core.10.log comes before core.2.log; tests that need
        // the newest file must compare the numbers.
        files[QDir(dir).relativeFilePath(it.filePath())] = it.fileInfo().size();
    }
    return files;
}

TEST(CoreLog, TheFolderStaysUnderItsCapTheOldestFilesGoingFirst)
{
    QTemporaryDir dir;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // What earlier days left, and what is not the log's own.
    writeFile(dir.filePath(QStringLiteral("2020-01-01/core.log")), 3000);
    writeFile(dir.filePath(QStringLiteral("2020-01-02/core.log")), 3000);
    writeFile(dir.filePath(QStringLiteral("2020-01-02/core.1.log")), 3000);
    // Not a log file, so it must survive, and with it its day folder. The folder of 2020-01-01
    // holds nothing else and is expected to vanish.
    writeFile(dir.filePath(QStringLiteral("2020-01-02/notes.txt")), 3000);
    writeFile(dir.filePath(QStringLiteral("elsewhere/core.log")), 3000);

    CoreLog log;
    // 10000 bytes for the whole folder and 2000 for one file, so five full files fit.
    log.configure(dir.path(), {}, CoreLog::Caps{10000, 2000});
    // Each message is 4 digits, a space and 90 letters, 95 bytes in all. 300 of them make 28500
    // bytes, nearly three times the cap, so some of today's own files must go as well.
    const QString line = QString(90, QLatin1Char('x'));
    for (int i = 0; i < 300; ++i)
        log.write(LogLevel::Info, "test", QStringLiteral("%1 %2").arg(i, 4, 10, QLatin1Char('0')).arg(line));

    const auto files = logFiles(dir.path());
    qint64 total = 0;
    // The file under elsewhere is left out: its 3000 bytes are not the log's own and would break
    // the limit for one file.
    for (const auto& [path, size] : files) {
        if (!path.startsWith(QLatin1String("elsewhere/"))) {
            total += size;
            EXPECT_LE(size, 2000) << path.toStdString();
        }
    }
    EXPECT_LE(total, 10000);
    // Earlier days went first, wholly; the rest of today stays, its newest file last.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("2020-01-01"))));
    EXPECT_FALSE(files.count(QStringLiteral("2020-01-02/core.log")));
    EXPECT_FALSE(files.count(QStringLiteral("2020-01-02/core.1.log")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("2020-01-02/notes.txt"))));
    EXPECT_TRUE(files.count(QStringLiteral("elsewhere/core.log")));
    // The file without a number is the first of the day, so it is the first of today's to be
    // removed.
    EXPECT_FALSE(files.count(today + QStringLiteral("/core.log")));
    // Takes the part between the first two dots: "core.12.log" gives 12. "core.log" would give
    // "log", which converts to 0.
    int newest = 0;
    for (const auto& [path, size] : files)
        if (path.startsWith(today))
            newest = std::max(newest, path.section(QLatin1Char('.'), 1, 1).toInt());
    // An index above 4 means at least six files were begun, more than the five that fit, so the
    // cap really was put to work.
    ASSERT_GT(newest, 4);
    QFile last(dir.filePath(today + QStringLiteral("/core.%1.log").arg(newest)));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    // 299 is the last number written, padded to four digits.
    EXPECT_TRUE(last.readAll().contains("0299 "));
    // The files kept are the newest ones, none missing between them.
    int kept = 0;
    // Counts down from the newest file to the first gap. A hole would end the count early and
    // leave it short of the total below, where the 1 taken off is the file under elsewhere.
    for (int i = newest; QFileInfo::exists(dir.filePath(today + QStringLiteral("/core.%1.log").arg(i))); --i)
        ++kept;
    EXPECT_EQ(size_t(kept), files.size() - 1);
}

TEST(CoreLog, ALaterStartGoesOnInTheDaysLastFile)
{
    QTemporaryDir dir;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // Already at the limit for one file, while core.1.log has 1900 bytes left. The new line must
    // go to the latter without starting core.2.log.
    writeFile(dir.filePath(today + QStringLiteral("/core.log")), 2000);
    writeFile(dir.filePath(today + QStringLiteral("/core.1.log")), 100);
    CoreLog log;
    log.configure(dir.path(), {}, CoreLog::Caps{100000, 2000});
    log.write(LogLevel::Warn, "test", QStringLiteral("after a restart"));
    EXPECT_EQ(QFileInfo(dir.filePath(today + QStringLiteral("/core.log"))).size(), 2000);
    EXPECT_GT(QFileInfo(dir.filePath(today + QStringLiteral("/core.1.log"))).size(), 100);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(today + QStringLiteral("/core.2.log"))));
}

TEST(LinePace, OnTheMonotonicClockALineGoesOutThenTheNextWaitsItsSecond)
{
    LinePace pace;
    // Starts at -1, so the 0 read below must have been written by pass().
    int held = -1;
    EXPECT_TRUE(pace.pass(QStringLiteral("10.0.0.1"), &held));
    EXPECT_EQ(held, 0);
    EXPECT_FALSE(pace.pass(QStringLiteral("10.0.0.1"), &held));
    // Each key has its own pace, so a held line for one address does not delay another.
    EXPECT_TRUE(pace.pass(QStringLiteral("10.0.0.2"), &held));
    EXPECT_EQ(LinePace::heldText(0), QString());
    EXPECT_EQ(LinePace::heldText(37), QStringLiteral(" (+37 more since)"));
}

TEST(LinePace, ATimeBeforeTheLastLineNeverSilencesIt)
{
    LinePace pace;
    int held = 0;
    const QString a = QStringLiteral("10.0.0.1");
    EXPECT_TRUE(pace.pass(a, 50000, &held));
    EXPECT_FALSE(pace.pass(a, 50001, &held));
    // The clock reads earlier than the last line, and the line still goes out, reporting the one
    // held at 50001. The pace now counts from 1000, which is why 1500 is held again.
    EXPECT_TRUE(pace.pass(a, 1000, &held));
    EXPECT_EQ(held, 1);
    EXPECT_FALSE(pace.pass(a, 1500, &held));
}

TEST(LinePace, PastItsKeysTheOnesPacedLongestAgoAreForgottenFirst)
{
    // One line per key every 1000 ms, and room for four keys. The loop fills that room at 0, 100,
    // 200 and 300.
    LinePace pace(1000, 4);
    int held = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pace.pass(QString::number(i), 100 * i, &held));
    // "0" holds a line back; "1".."3" went out since.
    EXPECT_FALSE(pace.pass(QStringLiteral("0"), 350, &held));
    // A fifth key needs room. "0" last went out at 0, and its held line at 350 does not make it
    // any newer, so it is the one dropped.
    EXPECT_TRUE(pace.pass(QStringLiteral("new"), 400, &held));
    EXPECT_EQ(pace.keys(), 4);
    // "0" is forgotten, with what it held; the others are still paced.
    EXPECT_TRUE(pace.pass(QStringLiteral("0"), 450, &held));
    EXPECT_EQ(held, 0);
    // Bringing "0" back pushed out "1", the oldest by then, so "3" and "new" are still known and
    // held.
    EXPECT_FALSE(pace.pass(QStringLiteral("3"), 500, &held));
    EXPECT_FALSE(pace.pass(QStringLiteral("new"), 500, &held));
}

} // namespace
