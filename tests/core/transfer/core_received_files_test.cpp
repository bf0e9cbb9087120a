// Where received files and folders go: part names, the plan of an accept beside what the download
// folder already holds, part files made under a name taken meanwhile, and placement without
// replacing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "case_name.h"
#include "part_files.h"
#include "part_ledger.h"
#include "received_files.h"
#include "test_files.h"

using namespace pelu::core;
using pelu::test::readFile;
using pelu::test::writeFile;

namespace {

// One row of the naming test: the name a file is sent with and the part name expected for it.
struct PartCase {
    const char* name;
    QString file;
    QString part;
};

class PartNames : public ::testing::TestWithParam<PartCase> {};

// The numbers 7 and 3 show up only in the fallback name ".7-3.pelu-part". A name that still fits
// with the suffix must come out without them, so a row that carried them there would fail.
TEST_P(PartNames, KeepTheNameWhileTheSuffixFits)
{
    EXPECT_EQ(part_files::name(GetParam().file, 7, 3), GetParam().part);
}

// The limit of 255 is counted in bytes of UTF-8, not in characters. The last row has 82
// characters, which with the suffix make only 92, but they take 246 bytes and 246 + 10 = 256 is
// one too many.
INSTANTIATE_TEST_SUITE_P(
    , PartNames,
    ::testing::Values(PartCase{"short", QStringLiteral("a.txt"), QStringLiteral("a.txt.pelu-part")},
                      // 245 + 10 bytes of suffix: exactly a name's 255.
                      PartCase{"fits_exactly", QString(245, QLatin1Char('x')),
                               QString(245, QLatin1Char('x')) + ".pelu-part"},
                      PartCase{"one_byte_over", QString(246, QLatin1Char('x')), QStringLiteral(".7-3.pelu-part")},
                      // 82 three-byte characters: 246 bytes of UTF-8.
                      PartCase{"utf8_bytes_count", QString(82, QChar(0x6587)), QStringLiteral(".7-3.pelu-part")}),
    pelu::test::CaseName());

// Builds a manifest whose file ids count up from 1 in the order of `files`, so find(1) is the
// first name given. Folders keep their order too, and a parent has to be listed before what lies
// in it, or the plan cannot make the inner one.
Manifest manifestOf(std::vector<QString> dirs, std::vector<QString> files)
{
    Manifest m;
    for (const QString& d : dirs)
        m.dirs.push_back({d, {}});
    uint64_t id = 0;
    for (const QString& f : files)
        m.files.push_back({++id, f, 4, 0, {}, {}});
    return m;
}

class ReceivedFilesTest : public ::testing::Test {
protected:
    // The plan is given home.path() but reports canonical paths, so expected paths are built from
    // the canonical form. Without it the comparisons would fail where the temporary folder is
    // reached through a symbolic link.
    QString downloads() const { return QFileInfo(home.path()).canonicalFilePath(); }
    QString at(const QString& relative) const { return QDir(downloads()).filePath(relative); }

    // Plans into the temporary folder under transfer id 9, the number that later shows in fallback
    // part names such as ".9-1-1.pelu-part". An empty string means success; otherwise the text
    // tells what failed.
    QString plan(const Manifest& m)
    {
        return files.plan(home.path(), m, 9, ReceivedFiles::longestPathBytes(m), &planned);
    }

    // Declared before `files`, so it is destroyed after it and the folder outlives the object
    // working in it.
    QTemporaryDir home;
    ReceivedFiles files;
    ReceivedFiles::Planned planned;
};

TEST_F(ReceivedFilesTest, PlanTakesFreshTopLevelNamesBesideWhatTheFolderHolds)
{
    ASSERT_TRUE(QDir(downloads()).mkdir("photos"));
    writeFile(at("a.txt"), "old");
    // Another transfer's part file holds its name too.
    writeFile(at("b.txt.pelu-part"), "");
    // Each top-level name meets a different obstacle: "photos" an existing folder, "a.txt" an
    // existing file, and "b.txt" only a part file, as b.txt itself is free. All three must move to
    // a numbered name.
    const Manifest m = manifestOf({"photos", "photos/2024"}, {"photos/2024/x.jpg", "a.txt", "b.txt"});

    ASSERT_EQ(plan(m), QString());

    EXPECT_EQ(files.folder(), downloads());
    // Folders are made on disk by the plan itself, while files are only given names.
    EXPECT_TRUE(QFileInfo(at("photos (1)/2024")).isDir());
    ASSERT_EQ(planned.dirs.size(), 2u);
    // `path` keeps the name as it was sent and `localPath` tells where it went, so "photos" maps
    // to "photos (1)".
    EXPECT_EQ(planned.dirs[0].path, "photos");
    EXPECT_EQ(planned.dirs[0].localPath, at("photos (1)"));
    EXPECT_EQ(planned.dirs[1].localPath, at("photos (1)/2024"));
    // Only the top-level name is numbered. x.jpg keeps its own name and follows its folder into
    // "photos (1)", and for a file the number goes before the extension: "a (1).txt".
    const std::vector<std::pair<QString, QString>> expected = {
        {at("photos (1)/2024/x.jpg"), at("photos (1)/2024/x.jpg.pelu-part")},
        {at("a (1).txt"), at("a (1).txt.pelu-part")},
        {at("b (1).txt"), at("b (1).txt.pelu-part")},
    };
    ASSERT_EQ(planned.parts.size(), expected.size());
    // File ids start at 1 and the vectors at 0, hence id - 1. The plan's output and the state kept
    // in `files` have to name the same paths.
    for (uint64_t id = 1; id <= expected.size(); ++id) {
        const ReceivedFiles::File* f = files.find(id);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->finalPath, expected[id - 1].first);
        EXPECT_EQ(f->partPath, expected[id - 1].second);
        EXPECT_EQ(planned.parts[id - 1].partPath, f->partPath);
        EXPECT_EQ(planned.parts[id - 1].finalPath, f->finalPath);
    }
    // Nothing of the plan is a file yet, and nothing that was there changed.
    EXPECT_FALSE(QFile::exists(at("a (1).txt.pelu-part")));
    EXPECT_EQ(readFile(at("a.txt")), "old");
    // The download folder itself is listed along with the folders made, since new entries were
    // added to it as well.
    EXPECT_EQ(files.foldersToFlush(), (std::vector<QString>{downloads(), at("photos (1)"), at("photos (1)/2024")}));
}

// Where names ignore case, part names that differ in case only would be one file: each file
// gets a part name of its own there, and keeps the name it was sent with.
TEST_F(ReceivedFilesTest, PartNamesNeverDifferInCaseOnly)
{
    // One pair lies at the top level and one inside a folder, as names are chosen differently in
    // the two places.
    ASSERT_EQ(plan(manifestOf({"d"}, {"Same.bin", "same.bin", "d/A.txt", "d/a.txt"})), QString());
    const std::vector<QString> finals = {at("Same.bin"), at("same.bin"), at("d/A.txt"), at("d/a.txt")};
    QSet<QString> parts;
    for (uint64_t id = 1; id <= finals.size(); ++id) {
        EXPECT_EQ(files.find(id)->finalPath, finals[id - 1]);
        // Folding the case makes two paths that differ in case only one entry of the set, so the
        // set reaches four entries only if all part names are really distinct.
        parts.insert(files.find(id)->partPath.toCaseFolded());
    }
    EXPECT_EQ(parts.size(), finals.size());
}

TEST_F(ReceivedFilesTest, AFailedPlanSaysWhyAndLeavesNoFolderBehind)
{
    // "top/a" is missing from the folders, so "top/a/b" cannot be made after "top" was.
    EXPECT_EQ(plan(manifestOf({"top", "top/a/b"}, {})),
              QStringLiteral("cannot create folder top/a/b: %1").arg(QString::fromLocal8Bit(strerror(ENOENT))));
    // "top" had already been made when "top/a/b" failed, so an empty folder here shows that the
    // plan undid its own work.
    EXPECT_TRUE(QDir(downloads()).isEmpty());
    // The list of made folders is empty as well, so a later cleanup has nothing to act on.
    EXPECT_TRUE(files.takeMadeFolders().empty());

    writeFile(at("file"), "x");
    ReceivedFiles intoAFile;
    // The manifest is empty, so nothing but the check of the download folder can make this plan
    // fail.
    EXPECT_EQ(intoAFile.plan(at("file"), Manifest{}, 9, 0, &planned),
              QStringLiteral("download folder is not writable: %1 (not a folder)").arg(at("file")));

    ReceivedFiles tooDeep;
    // The length handed in decides, not the manifest, which is empty. PATH_MAX for the relative
    // part alone leaves no room for any folder before it.
    EXPECT_EQ(tooDeep.plan(home.path(), Manifest{}, 9, PATH_MAX, &planned),
              QStringLiteral("the paths of the transfer are too long for %1").arg(downloads()));
}

TEST_F(ReceivedFilesTest, ATopLevelNameTakenSinceThePlanGetsAnotherNotedBeforeItsPartFile)
{
    ASSERT_EQ(plan(manifestOf({}, {"a.txt"})), QString());
    const ReceivedFiles::File* f = files.find(1);
    ASSERT_NE(f, nullptr);
    // Takes the planned part name after the plan chose it, which forces a new choice when the part
    // file is made.
    writeFile(f->partPath, "someone else's");

    QString error;
    QString noted;
    // The callback stands for storing the part path on record. It refuses a path where a file
    // already stands, so a part file made before its name was noted would turn into an error here.
    const auto note = [&](const QString& partPath) {
        noted = partPath;
        return !QFile::exists(partPath);
    };
    // Making a part file takes two calls: openPart gives the descriptor, and namePart gets that
    // same descriptor and finishes the file under its part path. Both may need another name, so
    // both get the callback.
    const int fd = files.openPart(1, note, &error);
    ASSERT_GE(fd, 0) << error.toStdString();
    ASSERT_TRUE(files.namePart(1, fd, note, &error)) << error.toStdString();
    ::close(fd);
    EXPECT_EQ(noted, at("a (1).txt.pelu-part"));
    // `f` was fetched before the part file was made and still shows the new names, so find gives
    // the live entry and not a copy.
    EXPECT_EQ(f->partPath, noted);
    // At the top level the final name moves together with the part name, and the pair keeps
    // matching.
    EXPECT_EQ(f->finalPath, at("a (1).txt"));
    EXPECT_EQ(readFile(at("a.txt.pelu-part")), "someone else's");
}

TEST_F(ReceivedFilesTest, APartNameInsideAFolderTakenByAnotherFileGetsOneOfItsOwn)
{
    // The file lies in a folder that the transfer made itself, so its final name can stay and only
    // the part name has to give way.
    ASSERT_EQ(plan(manifestOf({"d"}, {"d/x"})), QString());
    const ReceivedFiles::File* f = files.find(1);
    writeFile(f->partPath, "someone else's");
    QString error;
    QString noted;
    const auto note = [&](const QString& partPath) {
        noted = partPath;
        return true;
    };
    const int fd = files.openPart(1, note, &error);
    ASSERT_GE(fd, 0) << error.toStdString();
    ASSERT_TRUE(files.namePart(1, fd, note, &error)) << error.toStdString();
    ::close(fd);
    // The fallback name starts with 9, the id given to the plan, followed by file id 1 and a
    // further number. The final name below is still the one sent.
    EXPECT_EQ(f->partPath, at("d/.9-1-1.pelu-part"));
    EXPECT_EQ(noted, f->partPath);
    EXPECT_EQ(f->finalPath, at("d/x"));
    // Once the part file has its name, the entry also holds the identity of the file on disk. That
    // identity, not the path, tells the transfer's own file from one put there by somebody else.
    EXPECT_TRUE(f->part.known());
    EXPECT_TRUE(part_files::isFile(f->partPath, f->part));
    // A stop takes the part file it made, not the one that was there.
    files.removeParts();
    EXPECT_FALSE(QFile::exists(f->partPath));
    EXPECT_EQ(readFile(at("d/x.pelu-part")), "someone else's");
}

TEST_F(ReceivedFilesTest, APartFileThatCannotBeNotedIsNotMade)
{
    ASSERT_EQ(plan(manifestOf({}, {"a.txt"})), QString());
    const ReceivedFiles::File* f = files.find(1);
    // With the planned part name taken, another one is needed, and a new name may be used only
    // after it was noted.
    writeFile(f->partPath, "");
    QString error;
    const auto refuse = [](const QString&) { return false; };
    const int fd = files.openPart(1, refuse, &error);
    // The refusal may show in either call. The test of fd comes first, so namePart is not called
    // with a descriptor that was never opened.
    EXPECT_TRUE(fd < 0 || !files.namePart(1, fd, refuse, &error));
    if (fd >= 0)
        ::close(fd);
    // The message names the file as it was sent, not the numbered name that was being tried.
    EXPECT_EQ(error, "cannot store the part file of a.txt");
    EXPECT_FALSE(QFile::exists(at("a (1).txt.pelu-part")));
}

TEST_F(ReceivedFilesTest, PlacedFilesNeverReplaceOneThatAppearedMeanwhile)
{
    ASSERT_EQ(plan(manifestOf({"d"}, {"a.txt", "d/b.txt"})), QString());
    QString error;
    // Both part files are made and filled before the rival files appear, so the clash is met only
    // when the files are placed.
    for (uint64_t id : {1, 2}) {
        const auto note = [](const QString&) { return true; };
        const int fd = files.openPart(id, note, &error);
        ASSERT_GE(fd, 0) << error.toStdString();
        ASSERT_TRUE(files.namePart(id, fd, note, &error)) << error.toStdString();
        ASSERT_EQ(::write(fd, "new!", 4), 4);
        ::close(fd);
    }
    writeFile(at("a.txt"), "theirs");
    writeFile(at("d/b.txt"), "theirs");

    ASSERT_TRUE(files.place(1, &error)) << error.toStdString();
    // One of the two files is in place, so the receive is not done yet.
    EXPECT_FALSE(files.allPlaced());
    ASSERT_TRUE(files.place(2, &error)) << error.toStdString();
    EXPECT_TRUE(files.allPlaced());

    EXPECT_EQ(files.find(1)->finalPath, at("a (1).txt"));
    // A final name taken at placement is numbered inside a folder too. This differs from a clash
    // of part names there, which leaves the final name alone.
    EXPECT_EQ(files.find(2)->finalPath, at("d/b (1).txt"));
    EXPECT_EQ(readFile(at("a (1).txt")), "new!");
    EXPECT_EQ(readFile(at("a.txt")), "theirs");
    EXPECT_EQ(readFile(at("d/b.txt")), "theirs");
    // Placing moves the part file, so nothing is left under the part name.
    EXPECT_FALSE(QFile::exists(at("a.txt.pelu-part")));
}

TEST_F(ReceivedFilesTest, AnEndedReceiveTakesItsPartFilesAndEmptyFoldersOnly)
{
    // File 1 is d/e/x and file 2 is d/y. Only file 2 is placed below, so "d/e" loses its one part
    // file, "f" never held anything and "d" keeps a finished file.
    ASSERT_EQ(plan(manifestOf({"d", "d/e", "f"}, {"d/e/x", "d/y"})), QString());
    QString error;
    for (uint64_t id : {1, 2}) {
        const auto note = [](const QString&) { return true; };
        const int fd = files.openPart(id, note, &error);
        ASSERT_GE(fd, 0) << error.toStdString();
        ASSERT_TRUE(files.namePart(id, fd, note, &error)) << error.toStdString();
        ::close(fd);
    }
    ASSERT_TRUE(files.place(2, &error)) << error.toStdString();

    // The part files go first: a folder that still holds one is not empty and would be left
    // standing.
    files.removeParts();
    ReceivedFiles::removeEmptyFolders(files.takeMadeFolders());

    EXPECT_FALSE(QFile::exists(at("d/e")));
    EXPECT_FALSE(QFile::exists(at("f")));
    // The finished file stays, and with it its folder.
    EXPECT_TRUE(QFile::exists(at("d/y")));
    // Hidden entries are listed too, because a fallback part name starts with a dot and would
    // otherwise be missed if it were left behind.
    EXPECT_EQ(QDir(at("d")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"y"});
    // Paths in failure texts are shown relative to the download folder: the absolute path of d/y
    // comes out as "d/y".
    EXPECT_EQ(files.failure("rename", at("d/y"), "gone"), "cannot rename d/y: gone");
}

// Taking a path is one step: it is got, or the transfer holding it is named and keeps it, also
// when several threads take at once.
TEST(PathReservationsTest, APathIsTakenOnceAndKeptByItsHolder)
{
    PathReservations paths;
    // take gives 0 when the caller now holds the path, also when it held it before, and otherwise
    // the id of the holder. Zero therefore cannot serve as a transfer id.
    EXPECT_EQ(paths.take(1, "/d/a"), 0u);
    EXPECT_EQ(paths.take(1, "/d/a"), 0u);
    EXPECT_EQ(paths.take(2, "/d/a"), 1u);
    EXPECT_EQ(paths.take(3, "/d/a"), 1u);
    // Transfer 2 holds nothing, so its release must not free the path that transfer 1 holds.
    paths.release(2);
    EXPECT_EQ(paths.take(2, "/d/a"), 1u);
    paths.release(1);
    EXPECT_EQ(paths.take(2, "/d/a"), 0u);
    EXPECT_EQ(paths.take(1, "/d/a"), 2u);

    constexpr int kThreads = 8;
    constexpr int kPaths = 2000;
    PathReservations shared;
    // Each thread appends only to its own inner vector, so the results need no lock and the
    // registry is the only thing the threads contend for.
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // All threads ask for the same paths in the same order, which makes them meet on them.
            // The id is t + 1 because 0 means "got it".
            for (int i = 0; i < kPaths; ++i)
                if (shared.take(uint64_t(t + 1), QString::number(i)) == 0)
                    got[t].push_back(i);
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<int> holders(kPaths, 0);
    for (const auto& taken : got)
        for (int i : taken)
            ++holders[i];
    // Each path must have exactly one holder. A count of 0 would be a path nobody got, and a count
    // of 2 one that was given out twice.
    EXPECT_EQ(std::count(holders.begin(), holders.end(), 1), kPaths);
}

// Adds one registry of reserved paths that several receives share, so that they see each other's
// names before any file stands on disk.
class SharedReceivesTest : public ReceivedFilesTest {
protected:
    std::shared_ptr<PathReservations> registry = std::make_shared<PathReservations>();

    // A second receive beside `files`, planned into the same folder.
    QString planOther(ReceivedFiles& other, uint64_t id, const Manifest& m)
    {
        // Sharing comes before the plan, so that the plan takes its names in the common registry.
        other.share(registry);
        ReceivedFiles::Planned p;
        return other.plan(home.path(), m, id, ReceivedFiles::longestPathBytes(m), &p);
    }

    // Writes the file's part file (under its part path) with `data`.
    void writePart(ReceivedFiles& r, uint64_t fileId, const QByteArray& data)
    {
        QString error;
        const auto note = [](const QString&) { return true; };
        const int fd = r.openPart(fileId, note, &error);
        ASSERT_GE(fd, 0) << error.toStdString();
        ASSERT_TRUE(r.namePart(fileId, fd, note, &error)) << error.toStdString();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
    }
};

// A numbered name for a placement is none that another receive holds for its own file.
TEST_F(SharedReceivesTest, ANumberedNameIsNoneAnotherReceiveHolds)
{
    files.share(registry);
    ASSERT_EQ(plan(manifestOf({}, {"b.txt"})), QString());
    ReceivedFiles other;
    // "b (1).txt" is not on disk at this point; only the registry knows that it is spoken for.
    ASSERT_EQ(planOther(other, 10, manifestOf({}, {"b (1).txt"})), QString());
    EXPECT_EQ(other.find(1)->finalPath, at("b (1).txt"));
    writePart(files, 1, "mine");
    writePart(other, 1, "next");
    // Now "b.txt" is taken on disk and "b (1).txt" in the registry, so placing the first file has
    // to go on to "b (2).txt".
    writeFile(at("b.txt"), "theirs");

    QString error;
    ASSERT_TRUE(files.place(1, &error)) << error.toStdString();
    EXPECT_EQ(files.find(1)->finalPath, at("b (2).txt"));
    ASSERT_TRUE(other.place(1, &error)) << error.toStdString();
    EXPECT_EQ(other.find(1)->finalPath, at("b (1).txt"));
    EXPECT_EQ(readFile(at("b (2).txt")), "mine");
    EXPECT_EQ(readFile(at("b (1).txt")), "next");
}

// Planned on two threads at once into one folder, two receives of the same names take none twice.
TEST_F(SharedReceivesTest, TwoPlansAtOnceTakeNoNameTwice)
{
    std::vector<QString> names;
    for (int i = 0; i < 300; ++i)
        names.push_back(QStringLiteral("f%1.txt").arg(i));
    const Manifest m = manifestOf({}, names);
    for (int round = 0; round < 10; ++round) {
        QTemporaryDir into;
        // Both receives and both error texts exist before the threads start, and each thread
        // touches only its own index.
        std::vector<ReceivedFiles> receives(2);
        std::vector<QString> errors(2);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < receives.size(); ++i)
            threads.emplace_back([&, i] {
                receives[i].share(registry);
                ReceivedFiles::Planned p;
                errors[i] = receives[i].plan(into.path(), m, 20 + i, ReceivedFiles::longestPathBytes(m), &p);
            });
        for (std::thread& t : threads)
            t.join();
        ASSERT_EQ(errors, (std::vector<QString>{QString(), QString()}));
        for (uint64_t fileId = 1; fileId <= names.size(); ++fileId) {
            // The same file id stands for the same sent name in both receives, so this compares
            // exactly the two files that competed for a name.
            ASSERT_NE(receives[0].find(fileId)->finalPath, receives[1].find(fileId)->finalPath) << round;
            ASSERT_NE(receives[0].find(fileId)->partPath, receives[1].find(fileId)->partPath) << round;
        }
    }
}

// A name tested while choosing and found to be another's (here its part name, which a paused
// receive holds) is not kept: the next receive gets it once it is free.
TEST_F(SharedReceivesTest, ANameFoundToBeAnothersIsNotKept)
{
    // The record of a receive whose part file is named after "b.txt" while its final name is
    // already "b (1).txt". The name "b.txt" itself is thus held by nobody.
    FileRow row;
    row.fileId = 1;
    row.path = "b.txt";
    row.size = 4;
    row.partPath = at("b.txt.pelu-part");
    row.plannedPath = at("b (1).txt");
    files.share(registry);
    // Restoring takes the recorded part path and planned path in the registry, so share has to
    // come first.
    files.restore(downloads(), 9, {row}, {});

    ReceivedFiles other;
    ASSERT_EQ(planOther(other, 10, manifestOf({}, {"b.txt"})), QString());
    // "b.txt" fails because its part name is held, and "b (1).txt" because it is held itself,
    // which leaves number 2.
    EXPECT_EQ(other.find(1)->finalPath, at("b (2).txt"));
    // Transfer 11 gets "b.txt" at once, so the plan gave it back after rejecting it. The next two
    // calls name 10 as the holder of both the final and the part name it settled on.
    EXPECT_EQ(registry->take(11, at("b.txt")), 0u);
    EXPECT_EQ(registry->take(11, at("b (2).txt")), 10u);
    EXPECT_EQ(registry->take(11, at("b (2).txt.pelu-part")), 10u);
}

// A receive assigned another lets go of the paths its earlier transfer held.
TEST_F(SharedReceivesTest, AReassignedReceiveReleasesWhatItHeld)
{
    files.share(registry);
    ASSERT_EQ(plan(manifestOf({}, {"x.txt"})), QString());
    ReceivedFiles replacement;
    ASSERT_EQ(planOther(replacement, 10, manifestOf({}, {"y.txt"})), QString());
    // The move must release x.txt, held for transfer 9, and carry over the hold on y.txt together
    // with the rest of the other receive's state.
    files = std::move(replacement);
    EXPECT_EQ(files.find(1)->finalPath, at("y.txt"));

    ReceivedFiles later;
    // Neither name is a file on disk, so the registry alone decides: x.txt is free again, and
    // y.txt is still held and becomes "y (1).txt".
    ASSERT_EQ(planOther(later, 11, manifestOf({}, {"x.txt", "y.txt"})), QString());
    EXPECT_EQ(later.find(1)->finalPath, at("x.txt"));
    EXPECT_EQ(later.find(2)->finalPath, at("y (1).txt"));
}

// A file that already got a numbered name on record (a try before a crash) and finds it taken
// too gets the next number of the name it was sent with, not a number on the number.
TEST_F(ReceivedFilesTest, ANumberedNameIsMadeFromTheSentName)
{
    const QString part = at("f.txt.pelu-part");
    writeFile(part, "data");
    writeFile(at("f.txt"), "theirs");
    writeFile(at("f (1).txt"), "theirs too");
    FileRow row;
    row.fileId = 1;
    row.path = "f.txt";
    row.size = 4;
    row.partPath = part;
    row.plannedPath = at("f (1).txt");
    // The identity is read from the part file just written, so that the restored record refers to
    // that very file.
    row.part = identityAt(part).value_or(FileIdentity{});
    files.restore(downloads(), 9, {row}, {});

    QString error;
    ASSERT_TRUE(files.place(1, &error)) << error.toStdString();
    // The number is counted from "f.txt", the name sent, so the result is "f (2).txt" and not "f
    // (1) (1).txt".
    EXPECT_EQ(files.find(1)->finalPath, at("f (2).txt"));
    EXPECT_EQ(readFile(at("f (2).txt")), "data");
}

// The empty name-holder a placement left at the final name (a crash between the two steps on a
// disk that cannot rename without replacing) goes at a Continue's measurement and at a Stop,
// where the record says one may stand; a placed file stays.
TEST(NameHolder, GoesWhereTheRecordSaysOneMayStand)
{
    QTemporaryDir dir;
    const QString part = dir.filePath("b.bin.pelu-part");
    const QString final = dir.filePath("b.bin");
    writeFile(part, "abc");
    // The 4 is the full size of the file, of which the part file holds 3 bytes. The closing true
    // says that an empty holder may stand at the final name.
    const part_ledger::Record record{part, identityAt(part).value_or(FileIdentity{}), final, 4, true};

    writeFile(final, "");
    part_ledger::Failure failure;
    // Measuring also cleans up: it removes the empty holder and still reports the 3 bytes of the
    // part file.
    const auto standing = part_ledger::measure(record, &failure);
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->kind, part_ledger::Standing::Kind::Part);
    EXPECT_EQ(standing->bytes, 3u);
    EXPECT_FALSE(QFile::exists(final));

    writeFile(final, "");
    // A Stop removes the holder and the part file together, whereas measuring above kept the part
    // file.
    part_ledger::removeLeft(record);
    EXPECT_FALSE(QFile::exists(final));
    EXPECT_FALSE(QFile::exists(part));

    // Not on record as holding: an empty file there is someone else's.
    writeFile(part, "abc");
    writeFile(final, "");
    // The same files as before with the last field false: the part file goes, as its identity
    // matches, and the empty file stays.
    part_ledger::Record notHolding{part, identityAt(part).value_or(FileIdentity{}), final, 4, false};
    part_ledger::removeLeft(notHolding);
    EXPECT_TRUE(QFile::exists(final));
    EXPECT_FALSE(QFile::exists(part));

    // Placed: it stays.
    writeFile(part, "abcd");
    // The identity is read while the file still has its part name. A rename keeps it, so the
    // placed file can be recognised under the final name.
    part_ledger::Record placed{part, identityAt(part).value_or(FileIdentity{}), final, 4, true};
    // QFile::rename does not replace an existing file, so the empty one left from the step before
    // has to go first.
    ASSERT_TRUE(QFile::remove(final));
    ASSERT_TRUE(QFile::rename(part, final));
    part_ledger::removeLeft(placed);
    EXPECT_EQ(readFile(final), "abcd");
}

// What a Continue finds of a file on disk: only what the transfer made counts, whatever the
// names and sizes of the files there.
struct StandingCase {
    const char* name;
    // Makes the files and gives the transfer's record of them.
    part_ledger::Record (*setUp)(const QString& part, const QString& final);
    part_ledger::Standing::Kind kind;
    uint64_t bytes;
};

// Where nothing can be identified this gives an empty identity, the same value the rows below use
// for a transfer that made no part file.
FileIdentity identityOfPath(const QString& path)
{
    return identityAt(path).value_or(FileIdentity{});
}

class PartStanding : public ::testing::TestWithParam<StandingCase> {};

TEST_P(PartStanding, CountsOnlyWhatTheTransferMade)
{
    QTemporaryDir dir;
    const QString part = dir.filePath("b.bin.pelu-part");
    const QString final = dir.filePath("b.bin");
    // The row's function puts the files on disk and returns the record, so it has to run before
    // the measurement.
    const part_ledger::Record record = GetParam().setUp(part, final);
    part_ledger::Failure failure;
    const auto standing = part_ledger::measure(record, &failure);
    ASSERT_TRUE(standing) << failure.operation.toStdString() << ": " << failure.error.toStdString();
    EXPECT_EQ(standing->kind, GetParam().kind);
    EXPECT_EQ(standing->bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    , PartStanding,
    ::testing::Values(StandingCase{"its_part_file",
                                   [](const QString& part, const QString& final) {
                                       writeFile(part, "abc");
                                       return part_ledger::Record{part, identityOfPath(part), final, 4};
                                   },
                                   part_ledger::Standing::Kind::Part, 3},
                      StandingCase{"its_part_file_longer_than_the_file",
                                   [](const QString& part, const QString& final) {
                                       // Six bytes on disk for a file of four: the count is capped
                                       // at the file's size, so the row expects 4.
                                       writeFile(part, "abcdef");
                                       return part_ledger::Record{part, identityOfPath(part), final, 4};
                                   },
                                   part_ledger::Standing::Kind::Part, 4},
                      StandingCase{"its_part_file_placed",
                                   [](const QString& part, const QString& final) {
                                       writeFile(part, "abcd");
                                       // Read before the rename, since afterwards there is nothing
                                       // left at the part path to identify.
                                       const FileIdentity inode = identityOfPath(part);
                                       QFile::rename(part, final);
                                       return part_ledger::Record{part, inode, final, 4};
                                   },
                                   part_ledger::Standing::Kind::Placed, 0},
                      StandingCase{"a_file_of_its_name_and_size_it_did_not_make",
                                   [](const QString& part, const QString& final) {
                                       // Name and size both match a finished file, but the record
                                       // has no identity, so it must not count as placed.
                                       writeFile(final, "abcd");
                                       return part_ledger::Record{part, {}, final, 4};
                                   },
                                   part_ledger::Standing::Kind::Nothing, 0},
                      StandingCase{"another_part_file_where_it_made_none",
                                   [](const QString& part, const QString& final) {
                                       writeFile(part, "abc");
                                       return part_ledger::Record{part, {}, final, 4};
                                   },
                                   part_ledger::Standing::Kind::Nothing, 0},
                      StandingCase{"another_file_where_its_part_file_was",
                                   [](const QString& part, const QString& final) {
                                       writeFile(part, "abc");
                                       const FileIdentity inode = identityOfPath(part);
                                       // The first file is kept under another name so that it goes
                                       // on using its inode number. Were it deleted, the new file
                                       // could be given the same number.
                                       const QString kept = part + ".kept";
                                       QFile::rename(part, kept);
                                       writeFile(part, "xyz");
                                       // A full-sized file at the final name is added too: neither
                                       // of the two files is the recorded one, so nothing may
                                       // count.
                                       writeFile(final, "abcd");
                                       return part_ledger::Record{part, inode, final, 4};
                                   },
                                   part_ledger::Standing::Kind::Nothing, 0},
                      // The same inode number given to a later file.
                      StandingCase{"a_later_file_of_its_inode_number",
                                   [](const QString& part, const QString& final) {
                                       writeFile(part, "abc");
                                       FileIdentity earlier = identityOfPath(part);
                                       // Moves the recorded birth time 1000 ns back while the
                                       // inode number stays the same. The birth time alone must be
                                       // enough to tell the two files apart.
                                       earlier.bornNs -= 1000;
                                       return part_ledger::Record{part, earlier, final, 4};
                                   },
                                   part_ledger::Standing::Kind::Nothing, 0}),
    pelu::test::CaseName());

} // namespace
