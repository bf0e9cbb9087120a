/*
 * Checks the log exporter on real files: which logs it gathers for a date, how it packs them into
 * a zip, and how it refuses or fails. The fixture points the known folders at a temporary
 * directory and gives the exporter a settable clock, so the day window and the archive name follow
 * from now_. Tests plant logs with chosen modification times, then call the collecting and writing
 * steps directly or await the whole export, and read the archive back with libzip. The clock and
 * the folders outlive a single test, so TearDown must reset both.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include "foundation/log_layout.h"
#include "foundation/platform/known_folders.h"
#include "settings/log_exporter.h"
#include "settings_test_support.h"
#include "test_files.h"

using namespace pelu;
using pelu::test::readFile;
using pelu::test::writeFile;

namespace {

// The archive's entries, name to content, read back with libzip.
std::map<QString, QByteArray> readArchive(const QString& path)
{
    std::map<QString, QByteArray> result;
    int error = 0;
    // An archive that cannot be opened gives an empty map, the same as one without entries.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return result;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        // Sized from the entry's uncompressed length, so one read can take it whole. An entry that
        // cannot be opened keeps its zero bytes and is still listed by name.
        QByteArray bytes(qsizetype(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (file) {
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
        }
        // The map sorts by name, so comparisons ignore the order inside the archive; of two
        // entries with the same name the later one would win.
        result[QString::fromUtf8(stat.name)] = bytes;
    }
    zip_close(archive);
    return result;
}

class LogExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::app();
        folders_ = std::make_shared<test::FixedFolders>();
        folders_->documentsDir = documents_.path();
        KnownFolders::setInstance(folders_);
        // The clock reads now_ at each call, so a test may change now_ after SetUp. It captures
        // this fixture, which is why it must not stay installed after the test.
        logExporter().setClockForTesting([this] { return now_; });
    }
    void TearDown() override
    {
        logExporter().setClockForTesting({});
        KnownFolders::setInstance(nullptr);
    }

    QString logsRoot() const { return logfiles::logsRoot(documents_.path()); }
    // Writes <logs>/<folder>/<day>/<name> with `bytes`, modified at `modified`.
    QString writeLog(const QString& folder, const QDate& day, const QString& name, const QByteArray& bytes,
                     const QDateTime& modified)
    {
        const QString path = logfiles::joinPath(logsRoot(), {folder, logfiles::dayString(day), name});
        writeFile(path, bytes);
        QFile file(path);
        // The time is set after the content, because writing would move it on. setFileTime needs
        // an open file, and ReadWrite opens it without truncating what was just written.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(modified, QFileDevice::FileModificationTime);
        return path;
    }
    // Runs the collection alone, without the write test or the archive, and keeps the order it
    // returns, so tests can compare order as well as content.
    QStringList entryNames() const
    {
        QStringList names;
        for (const auto& entry : logExporter()._collectRecentLogEntries(now_.date()))
            names << entry.entryName;
        return names;
    }

    QTemporaryDir documents_;
    QTemporaryDir target_;
    std::shared_ptr<test::FixedFolders> folders_;
    // Local time, as no zone is given. Mid-afternoon leaves room for tests to go back an hour and
    // stay on the same date.
    QDateTime now_{QDate(2026, 5, 20), QTime(15, 30)};
};

TEST_F(LogExporterTest, CollectsBothFoldersOfTheLastSevenDaysNewestFirst)
{
    const QDate today = now_.date();
    const QDateTime t0 = now_.addSecs(-3600);
    // Times interleave the two folders, so the order is by time alone.
    writeLog("app", today, "app.log", "a0", t0);
    writeLog("core", today, "core.log", "c0", t0.addSecs(-10));
    writeLog("app", today.addDays(-2), "app.log", "a2", t0.addDays(-2));
    writeLog("app", today.addDays(-2), "app.1.log", "a2b", t0.addDays(-2).addSecs(60));
    // The last day inside the window: today counts as the first of the seven, so they run from 14
    // to 20 May and 13 May is already out.
    writeLog("core", today.addDays(-6), "core.log", "c6", t0.addDays(-6));
    // Left out: an older day, a sub-folder, other extensions, a name that only looks like one,
    // a link, a day folder outside both areas.
    writeLog("app", today.addDays(-7), "app.log", "old", t0.addDays(-7));
    writeLog("core", today, "nested/inner.log", "nested", t0);
    writeLog("core", today, "core.txt", "txt", t0);
    writeLog("app", today, "app.LOG", "upper", t0);
    writeLog("app", today, "app.log.1", "rotated", t0);
    writeLog("other", today, "x.log", "other", t0);
    const QString dayFolder = logfiles::joinPath(logsRoot(), {"app", logfiles::dayString(today)});
    // The link points at a log that is collected itself, so following it would put the same
    // content in twice.
    QFile::link(dayFolder + "/app.log", dayFolder + "/link.log");

    const QString day0 = logfiles::dayString(today);
    const QString day2 = logfiles::dayString(today.addDays(-2));
    const QString day6 = logfiles::dayString(today.addDays(-6));
    // By time: 14:30:00 and 14:29:50 on 20 May, 14:31 and 14:30 on 18 May, then 14 May. Within 18
    // May app.1.log comes first because it is a minute newer, not because of its name.
    EXPECT_EQ(entryNames(),
              (QStringList{"app/" + day0 + "/app.log", "core/" + day0 + "/core.log", "app/" + day2 + "/app.1.log",
                           "app/" + day2 + "/app.log", "core/" + day6 + "/core.log"}));
}

TEST_F(LogExporterTest, TheSevenDaysAreCalendarDatesAcrossADaylightSavingChange)
{
    if (!QTimeZone(QByteArrayLiteral("Europe/Berlin")).isValid())
        GTEST_SKIP() << "no zone data";
    const QByteArray savedZone = qgetenv("TZ");
    // The zone is switched before now_ is built, so that its date and time are taken as Berlin
    // local time.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // Half past midnight on the Monday after the spring change: counting back in 24-hour steps
    // would land on Saturday 23:30 and skip Sunday.
    now_ = QDateTime(QDate(2026, 3, 30), QTime(0, 30));
    QStringList expected;
    for (int back = 0; back < 7; ++back) {
        const QDate day = now_.date().addDays(-back);
        writeLog("app", day, "app.log", "x", now_.addDays(-back));
        expected << "app/" + logfiles::dayString(day) + "/app.log";
    }
    // The eighth date, 23 March, must stay out; the loop above covered 30 back to 24 March.
    writeLog("app", now_.date().addDays(-7), "app.log", "x", now_.addDays(-7));
    // Collected while the Berlin zone still holds; the comparison waits until the old zone is
    // back.
    const QStringList names = entryNames();
    // qgetenv gives an empty array for an unset variable and for an empty one, so both end up
    // unset here.
    if (savedZone.isEmpty()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", savedZone);
    }
    tzset();
    EXPECT_EQ(names, expected);
}

TEST_F(LogExporterTest, ArchiveHoldsEachFilesBytesUnderItsEntryName)
{
    // 16 bytes repeated 20000 times make 320000, so the archive holds a large log, a short one and
    // an empty one.
    const QByteArray big = QByteArray("line of the log\n").repeated(20000);
    writeLog("app", now_.date(), "app.log", big, now_.addSecs(-5));
    writeLog("core", now_.date().addDays(-1), "core.log", "core bytes", now_.addDays(-1));
    writeLog("app", now_.date().addDays(-3), "app.log", "", now_.addDays(-3));

    // The blanks around the path must be trimmed, as the expected path has none, and the out
    // folder does not exist yet, so the export has to create it.
    const QString path = test::await(logExporter().exportAllLogsToDirectory("  " + target_.path() + "/out  "));
    EXPECT_EQ(path,
              QDir(target_.path() + "/out").filePath(QStringLiteral("logs-%1.zip").arg(now_.toMSecsSinceEpoch())));
    // Thirteen digits show that the name counts milliseconds since the epoch; seconds would give
    // ten for this date.
    EXPECT_EQ(QFileInfo(path).fileName().size(), QStringLiteral("logs-.zip").size() + 13);
    const auto entries = readArchive(path);
    EXPECT_EQ(entries,
              (std::map<QString, QByteArray>{
                  {"app/" + logfiles::dayString(now_.date()) + "/app.log", big},
                  {"core/" + logfiles::dayString(now_.date().addDays(-1)) + "/core.log", "core bytes"},
                  {"app/" + logfiles::dayString(now_.date().addDays(-3)) + "/app.log", ""},
              }));
    // Only the archive is left: no write-test file, no temporary archive.
    EXPECT_EQ(QDir(target_.path() + "/out").entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(path).fileName()});
}

TEST_F(LogExporterTest, AFileThatGrewAfterCollectionGoesInAsItWasThen)
{
    const QString log = writeLog("app", now_.date(), "app.log", "first part\n", now_);
    auto entries = logExporter()._collectRecentLogEntries(now_.date());
    ASSERT_EQ(entries.size(), 1u);
    // The log grows from 11 bytes to 37 between collecting and writing; the archive must hold only
    // the first 11.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("written during the export\n");
    file.close();

    const QString path = LogExporter::_writeArchive(target_.path(), 1, entries, LogExportTexts::fromCatalogue());
    EXPECT_EQ(readArchive(path).begin()->second, QByteArray("first part\n"));
}

TEST_F(LogExporterTest, AFailedWriteLeavesNoArchive)
{
    const QString log = writeLog("app", now_.date(), "app.log", "soon gone\n", now_);
    auto entries = logExporter()._collectRecentLogEntries(now_.date());
    ASSERT_EQ(entries.size(), 1u);
    // The entry is already collected, so the missing file is met only while the archive is being
    // written.
    QFile::remove(log);

    EXPECT_THROW(LogExporter::_writeArchive(target_.path(), 1, entries, LogExportTexts::fromCatalogue()),
                 LogExportFileError);
    // Hidden files are listed too, so a leftover temporary archive with a dot name would also fail
    // the test.
    EXPECT_EQ(QDir(target_.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(LogExporterTest, RefusalsCarryTheirCatalogueTexts)
{
    // No folder can be made beneath a regular file, whatever the user's rights, so this refusal
    // also happens when the tests run as root.
    writeFile(target_.path() + "/plain-file", "x");
    const struct {
        const char* name;
        QString directory;
        bool withLogs;
        QString text;
    } cases[] = {
        {"blank folder", "   ", true, "Exception: Export directory cannot be empty"},
        {"folder under a file", target_.path() + "/plain-file/sub", true,
         "Exception: Export directory is not writable"},
        {"no logs", target_.path() + "/made/by/the/test", false, "Exception: No log files found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without logs; otherwise those of an earlier case would still be there
        // for the "no logs" one.
        QDir(logsRoot()).removeRecursively();
        if (c.withLogs)
            writeLog("app", now_.date(), "app.log", "x", now_);
        // Stays empty if the export succeeds, so a missing refusal fails the comparison. await
        // rethrows the task's exception, and current_exception gives it only inside the handler.
        QString failure;
        try {
            test::await(logExporter().exportAllLogsToDirectory(c.directory));
        } catch (...) {
            failure = logExportFailureText(std::current_exception());
        }
        EXPECT_EQ(failure, c.text);
    }
    // The write test ran before the collection: the missing folder exists now.
    EXPECT_TRUE(QFileInfo(target_.path() + "/made/by/the/test").isDir());
}

TEST_F(LogExporterTest, WriteTestCreatesTheFolderAndLeavesNothing)
{
    writeFile(target_.path() + "/plain-file", "x");
    EXPECT_TRUE(LogExporter::_ensureDirectoryWritable(target_.path() + "/a/b", 42));
    EXPECT_EQ(QDir(target_.path() + "/a/b").entryList(QDir::Files | QDir::Hidden), QStringList());
    // An existing path that is not a folder gives false, not an exception.
    EXPECT_FALSE(LogExporter::_ensureDirectoryWritable(target_.path() + "/plain-file", 42));
}

TEST(LogExporterBaseName, TakesTheLastSegmentOfEitherSeparator)
{
    // The backslash is an ordinary file name character on Linux, yet it must split here too. In
    // the mixed path the last separator of either kind decides, and a name without any comes back
    // whole.
    const std::pair<QString, QString> cases[] = {
        {"C:\\logs\\app\\2026-01-02\\app.log", "app.log"},
        {"/logs/core/2026-01-02/core.log", "core.log"},
        {"plain.log", "plain.log"},
        {"mixed\\dir/last.log", "last.log"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(LogExporter::_baseName(path), expected) << path.toStdString();
}

} // namespace
