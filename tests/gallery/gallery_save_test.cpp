// The save pipeline over the desktop photo library in a temporary pictures folder: outcomes per
// entry, counts, permission, failed writes with their warning and report, album naming.
#include "gallery/gallery_save.h"
#include "gallery_test_support.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace pelu::test;
using O = GallerySaveOutcome;

// One row of outcomes with the counts they must give. attempted leaves out entries refused for
// lack of permission, and failed takes in missing files.
struct CountCase {
    const char* label;
    std::vector<O> outcomes;
    int image, video, dynamic, staticFallback, failed, savedTotal, attempted;
    bool denied;
};

// Names the row by its label in GoogleTest's failure output.
void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.label;
}

class GallerySaveResultCounts : public ::testing::TestWithParam<CountCase> {};

// The items carry default entries, so the counts can depend on the outcomes alone and not on an
// entry's kind or its live photo flag.
TEST_P(GallerySaveResultCounts, DeriveFromOutcomes)
{
    const CountCase& c = GetParam();
    GallerySaveResult result;
    for (O o : c.outcomes)
        result.items.append({PreviewEntry{}, o, std::nullopt});
    EXPECT_EQ(result.savedImageCount(), c.image);
    EXPECT_EQ(result.savedVideoCount(), c.video);
    EXPECT_EQ(result.savedDynamicCount(), c.dynamic);
    EXPECT_EQ(result.savedStaticFallbackCount(), c.staticFallback);
    EXPECT_EQ(result.failedCount(), c.failed);
    EXPECT_EQ(result.savedTotal(), c.savedTotal);
    EXPECT_EQ(result.attemptedTotal(), c.attempted);
    EXPECT_EQ(result.permissionDenied(), c.denied);
}

// The image count already holds dynamic photos and static fallbacks, so the total is images plus
// videos. One dynamic, one fallback and one video give 2 + 1 = 3, not the sum of all four saved
// counts. In the second row the denied entry raises neither failed nor attempted, which leaves 2
// saved + 1 missing = 3.
INSTANTIATE_TEST_SUITE_P(
    Table, GallerySaveResultCounts,
    ::testing::Values(CountCase{"empty", {}, 0, 0, 0, 0, 0, 0, 0, false},
                      CountCase{"two images, missing, denied",
                                {O::savedImage, O::savedImage, O::missing, O::permissionDenied},
                                2,
                                0,
                                0,
                                0,
                                1,
                                2,
                                3,
                                true},
                      CountCase{"dynamic and fallback count as images",
                                {O::savedDynamic, O::savedStaticFallback, O::savedVideo},
                                2,
                                1,
                                1,
                                1,
                                0,
                                3,
                                3,
                                false},
                      CountCase{"failed and missing", {O::failed, O::missing, O::failed}, 0, 0, 0, 0, 3, 0, 3, false}));

// Runs the coordinator over a test library in a temporary folder. The order of the members
// matters: the library takes its path from dir and the permission keeps a pointer to the library,
// so each is declared after what it uses.
class GallerySavePipeline : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestPhotoLibrary library{dir.filePath(QStringLiteral("Pictures"))};
    GalleryWritePermission permission{&library};
    ReportRecorder reports;
    LogCapture log;

    // Each call makes a new coordinator, while the permission object and library live as long as
    // the test. Waiting for the task here keeps the coordinator alive until the batch has ended.
    GallerySaveResult save(QList<PreviewEntry> entries)
    {
        GalleryExportCoordinator coordinator([this] { return permission.requestIfNeeded(); },
                                             GalleryWriteActions::photoLibrary(&library));
        return awaitTask(coordinator.save(std::move(entries)));
    }

    // The file's bytes are its own name, so the entry points at a real, non-empty file. With
    // create set to false the path is filled in but nothing exists there, which is the case that
    // ends as missing.
    PreviewEntry entry(uint64_t id, const QString& name, PreviewEntryKind kind, bool create = true)
    {
        PreviewEntry e;
        e.fileId = id;
        e.name = name;
        e.kind = kind;
        e.localPath = dir.filePath(QStringLiteral("received/") + name);
        if (create)
            writeBytes(e.localPath, name.toUtf8());
        return e;
    }
};

TEST_F(GallerySavePipeline, EmptyBatchAsksNothing)
{
    // The requirement is set to one that can need a request, so the zero below comes from the
    // empty batch and not from a desktop that has nothing to ask.
    library.requirement = GalleryWritePermissionRequirement::addOnlyAccess;
    EXPECT_TRUE(save({}).items.isEmpty());
    EXPECT_EQ(library.requests, 0);
    EXPECT_TRUE(reports.named(QStringLiteral("permission")).isEmpty());
}

// Six entries cover the ways one batch can end. An unusable entry takes its own place in the
// result and does not stop those after it.
TEST_F(GallerySavePipeline, OneOutcomePerEntryInOrder)
{
    PreviewEntry live = entry(3, QStringLiteral("live.heic"), PreviewEntryKind::image);
    live.isLivePhoto = true;
    // The file is created and only then loses its path in the entry, so this case rests on the
    // empty path and not on an absent file.
    PreviewEntry noPath = entry(6, QStringLiteral("nopath.jpg"), PreviewEntryKind::image);
    noPath.localPath.clear();
    const GallerySaveResult result = save({
        entry(1, QStringLiteral("a.jpg"), PreviewEntryKind::image),
        entry(2, QStringLiteral("clip.mp4"), PreviewEntryKind::video),
        live,
        entry(4, QStringLiteral("gone.png"), PreviewEntryKind::image, false),
        entry(5, QStringLiteral("notes.txt"), PreviewEntryKind::file),
        noPath,
    });
    ASSERT_EQ(result.items.size(), 6);
    // An absent file is missing, while a kind that is no media and an empty path are both failed
    // and share one message.
    const std::vector<O> expected{O::savedImage, O::savedVideo, O::savedStaticFallback,
                                  O::missing,    O::failed,     O::failed};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(result.items[i].outcome, expected[size_t(i)]) << "entry " << i;
        // File ids were handed out as 1 to 6 in input order, so id i + 1 at index i proves that no
        // result changed places.
        EXPECT_EQ(result.items[i].entry.fileId, uint64_t(i + 1));
    }
    // A fallback counts as saved and still carries an error: the text tells why the moving form
    // was not written.
    EXPECT_EQ(result.items[2].error, QStringLiteral("dynamic gallery export is unsupported on this platform"));
    EXPECT_EQ(result.items[4].error, QStringLiteral("unsupported or empty media entry"));
    EXPECT_EQ(result.items[5].error, QStringLiteral("unsupported or empty media entry"));
    // The two are a.jpg and the live photo saved as a still image.
    EXPECT_EQ(result.savedImageCount(), 2);
    EXPECT_EQ(library.albumFiles(), (QStringList{"a.jpg", "clip.mp4", "live.heic"}));

    // Permission is asked and reported once for the batch, not once for each of the six entries.
    const auto permissionReports = reports.named(QStringLiteral("permission"));
    ASSERT_EQ(permissionReports.size(), 1);
    EXPECT_EQ(permissionReports[0].value("perm"), QStringLiteral("photos_add"));
    EXPECT_EQ(permissionReports[0].value("scene"), QStringLiteral("save"));
    EXPECT_EQ(permissionReports[0].value("granted"), 1);
    EXPECT_EQ(log.count(QStringLiteral("INFO"),
                        QStringLiteral("[GallerySave] image inserted, assetId=") + library.desktop.albumPath() +
                            QStringLiteral("/a.jpg")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("INFO"), QStringLiteral("[GallerySave] video inserted, assetId=")), 1);
}

// A failure in the first entry must leave a trace in three places, the result, the log and a
// report, and the second entry must still be saved.
TEST_F(GallerySavePipeline, FailedVideoWriteIsWarnedReportedAndTheBatchGoesOn)
{
    library.failVideos = true;
    const GallerySaveResult result = save({entry(1, QStringLiteral("clip.mp4"), PreviewEntryKind::video),
                                           entry(2, QStringLiteral("b.png"), PreviewEntryKind::image)});
    ASSERT_EQ(result.items.size(), 2);
    EXPECT_EQ(result.items[0].outcome, O::failed);
    EXPECT_EQ(result.items[0].error, QStringLiteral("no space left"));
    EXPECT_EQ(result.items[1].outcome, O::savedImage);
    EXPECT_EQ(log.count(QStringLiteral("WARN"),
                        QStringLiteral("[GallerySave] write failed, platform=linux, "
                                       "mediaKind=video, operation=save_video, "
                                       "errorCode=disk_full")),
              1);
    const auto failed = reports.named(QStringLiteral("gallery_write_failed"));
    ASSERT_EQ(failed.size(), 1);
    // The whole map is compared, so a report with an extra key fails as well as one with a wrong
    // value.
    EXPECT_EQ(failed[0],
              (QVariantMap{{"platform", "linux"},
                           {"media_kind", "video"},
                           {"operation", "save_video"},
                           {"error_code", "disk_full"},
                           {"failed", 1}}));
    EXPECT_EQ(library.albumFiles(), QStringList{"b.png"});
}

// The desktop album's own failures, made on a worker thread, arrive with their code and message.
TEST_F(GallerySavePipeline, AlbumFailureCarriesTheLibrarysCodeAndMessage)
{
    const QString album = library.desktop.albumPath();
    // A plain file now stands at the album's path, so the folder can be neither created nor used
    // and each write fails inside the real desktop library.
    writeBytes(album, "a file where the album folder belongs");
    const GallerySaveResult result = save({entry(1, QStringLiteral("a.jpg"), PreviewEntryKind::image),
                                           entry(2, QStringLiteral("clip.mp4"), PreviewEntryKind::video)});
    ASSERT_EQ(result.items.size(), 2);
    for (const GallerySaveItemResult& item : result.items) {
        EXPECT_EQ(item.outcome, O::failed);
        // The message names the album path and not the source file, and it is the same for images
        // and videos.
        EXPECT_EQ(item.error, QStringLiteral("cannot use album ") + album);
    }
    EXPECT_EQ(log.count(QStringLiteral("WARN"), QStringLiteral("operation=save_image, errorCode=album_unavailable")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("WARN"), QStringLiteral("operation=save_video, errorCode=album_unavailable")),
              1);
    const auto failed = reports.named(QStringLiteral("gallery_write_failed"));
    // Reports are made per failed entry and not merged, even when two entries share one cause.
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].value("error_code"), QStringLiteral("album_unavailable"));
    EXPECT_EQ(failed[1].value("error_code"), QStringLiteral("album_unavailable"));
}

// Replaces one action with a task that throws a plain standard exception, which has no library
// error code. The batch must turn it into a failed item and not let it escape from save().
TEST_F(GallerySavePipeline, ErrorOfAnotherTypeIsCodedByItsTypeName)
{
    // The actions are copied first and one is replaced, so the others still go to the library.
    GalleryWriteActions actions = GalleryWriteActions::photoLibrary(&library);
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call itself and not arrive when the task is awaited.
    actions.saveImageFromPath = [](QString, std::optional<QString>) -> QCoro::Task<GalleryImageWriteResult> {
        throw std::logic_error("broken");
        co_return {};
    };
    // A permission without a library counts as granted here, since the entry gets as far as its
    // write.
    GalleryExportCoordinator coordinator([] { return GalleryWritePermission(nullptr).requestIfNeeded(); }, actions);
    PreviewEntry live = entry(1, QStringLiteral("live.jpg"), PreviewEntryKind::image);
    // The desktop library has no dynamic photos, so a live photo goes through the still image
    // action replaced above.
    live.isLivePhoto = true;
    const GallerySaveResult result = awaitTask(coordinator.save({live}));
    ASSERT_EQ(result.items.size(), 1);
    EXPECT_EQ(result.items[0].outcome, O::failed);
    EXPECT_EQ(result.items[0].error, QStringLiteral("broken"));
    const auto failed = reports.named(QStringLiteral("gallery_write_failed"));
    ASSERT_EQ(failed.size(), 1);
    // The operation tells a live photo's still image from an ordinary one, which would be reported
    // as save_image.
    EXPECT_EQ(failed[0].value("operation"), QStringLiteral("save_live_photo_as_image"));
    // The code is the readable type name with its namespace, so it does not depend on the message
    // text.
    EXPECT_EQ(failed[0].value("error_code"), QStringLiteral("std::logic_error"));
}

// One permission row: what the library requires, what it answers when asked, and what must follow.
// requests counts the questions put to the library.
struct PermissionCase {
    const char* label;
    GalleryWritePermissionRequirement requirement;
    PhotoLibraryAuthorization answer;
    bool granted;
    int requests;
};

// Lets a failed permission row show its label in the test output.
void PrintTo(const PermissionCase& c, std::ostream* os)
{
    *os << c.label;
}

// Adds a parameter to the pipeline fixture, so its library, recorders and helpers are reused
// without a second Test base.
class GallerySavePermission : public GallerySavePipeline, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(GallerySavePermission, RefusedMarksEveryEntryAndWritesNothing)
{
    const PermissionCase& c = GetParam();
    library.requirement = c.requirement;
    // Starting undecided makes a request necessary wherever access is required, and the answer set
    // next then decides the row.
    library.authorization = PhotoLibraryAuthorization::notDetermined;
    library.answer = c.answer;
    const GallerySaveResult result = save({entry(1, QStringLiteral("a.jpg"), PreviewEntryKind::image),
                                           entry(2, QStringLiteral("b.mp4"), PreviewEntryKind::video),
                                           entry(3, QStringLiteral("gone.jpg"), PreviewEntryKind::image, false)});
    EXPECT_EQ(library.requests, c.requests);
    ASSERT_EQ(result.items.size(), 3);
    EXPECT_EQ(result.permissionDenied(), !c.granted);
    if (!c.granted) {
        // The third entry has no file, yet it is marked as denied and not as missing. Refusal is
        // settled before any file is looked at.
        for (const auto& item : result.items)
            EXPECT_EQ(item.outcome, O::permissionDenied);
        EXPECT_TRUE(library.albumFiles().isEmpty());
    } else {
        // Two of the three are saved because the last file does not exist.
        EXPECT_EQ(result.savedTotal(), 2);
    }
    const auto permissionReports = reports.named(QStringLiteral("permission"));
    // One report is made even in the row where the library is never asked, and there it says
    // granted.
    ASSERT_EQ(permissionReports.size(), 1);
    EXPECT_EQ(permissionReports[0].value("granted"), c.granted ? 1 : 0);
}

// The first row holds a denied answer but expects success with 0 requests, which shows that the
// answer is not consulted when nothing is required. Limited access to the library is not enough
// for read-write and is treated as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, GallerySavePermission,
    ::testing::Values(PermissionCase{"desktop never asks", GalleryWritePermissionRequirement::none,
                                     PhotoLibraryAuthorization::denied, true, 0},
                      PermissionCase{"add-only authorized", GalleryWritePermissionRequirement::addOnlyAccess,
                                     PhotoLibraryAuthorization::authorized, true, 1},
                      PermissionCase{"add-only denied", GalleryWritePermissionRequirement::addOnlyAccess,
                                     PhotoLibraryAuthorization::denied, false, 1},
                      PermissionCase{"read-write limited counts as refused",
                                     GalleryWritePermissionRequirement::readWriteAccess,
                                     PhotoLibraryAuthorization::limited, false, 1}));

// Calls the desktop library directly, without coordinator or permission, to test its file naming
// and deletion. As in the pipeline fixture, dir comes first because the library's path is built
// from it.
class DesktopAlbum : public ::testing::Test {
protected:
    QTemporaryDir dir;
    DesktopPhotoLibrary library{dir.filePath(QStringLiteral("Pictures"))};

    // Source files lie in a folder beside Pictures, so they are outside the album and a test can
    // tell a copy from its original.
    QString source(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("src/") + name);
        writeBytes(path, bytes);
        return path;
    }
    // Returns the bytes on disk, so tests compare contents and not just names.
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

// The same source name is saved three times with new contents. Each save is awaited before the
// source is rewritten, so every copy must hold the text of its own round.
TEST_F(DesktopAlbum, NeverOverwritesAndNumbersLikeTheCore)
{
    const QString album = library.albumPath();
    EXPECT_EQ(album, dir.filePath(QStringLiteral("Pictures/Pelu")));
    QStringList ids;
    for (const char* content : {"one", "two", "three"})
        ids.append(awaitTask(library.saveImage(source(QStringLiteral("a.jpg"), content), std::nullopt)).id);
    // The number goes before the extension and starts at 1, so the second a.jpg becomes "a
    // (1).jpg".
    EXPECT_EQ(ids, (QStringList{album + "/a.jpg", album + "/a (1).jpg", album + "/a (2).jpg"}));
    EXPECT_EQ(read(ids[0]), "one");
    EXPECT_EQ(read(ids[2]), "three");
    // Hidden files are listed too, since a leftover temporary file could have a name that starts
    // with a dot and would otherwise go unnoticed.
    EXPECT_EQ(QDir(album).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no temporary file left";
}

// The titles try to climb out of the album, to name an absolute path, and to give no file name at
// all. All three must fall back to the source's name.
TEST_F(DesktopAlbum, NameStaysInTheAlbum)
{
    const QString src = source(QStringLiteral("photo.png"), "png");
    for (const QString& title :
         {QStringLiteral("../escape.png"), QStringLiteral("/tmp/abs.png"), QStringLiteral("..")}) {
        const PhotoLibraryAsset asset = awaitTask(library.saveImage(src, title));
        EXPECT_EQ(QFileInfo(asset.filePath).absolutePath(), library.albumPath()) << title.toStdString();
        // Only the start is compared, because the three copies share the album and the later ones
        // get a number after "photo".
        EXPECT_TRUE(QFileInfo(asset.filePath).fileName().startsWith(QStringLiteral("photo"))) << title.toStdString();
    }
    // Checks the exact place where the first title would have landed if it had been joined to the
    // album path.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Pictures/escape.png"))));
}

// Deletion goes through the action table, as it would for a caller of the pipeline, and takes the
// id that the save returned.
TEST_F(DesktopAlbum, DeletesOnlyAlbumAssetsAndHasNoDynamicPhotos)
{
    const GalleryWriteActions actions = GalleryWriteActions::photoLibrary(&library);
    const PhotoLibraryAsset asset = awaitTask(library.saveVideo(source(QStringLiteral("v.mp4"), "mp4")));
    awaitTask(actions.deleteAsset(asset.id));
    EXPECT_FALSE(QFileInfo::exists(asset.filePath));

    const QString outside = source(QStringLiteral("keep.jpg"), "keep");
    // A try block is used so that the message can be compared as well as the throw. ADD_FAILURE
    // records its failure without throwing, so the handler below does not catch it.
    try {
        awaitTask(actions.deleteAsset(outside));
        ADD_FAILURE() << "an outside file was deleted";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("gallery asset was not deleted: ") + outside);
    }
    // The error alone would not prove that the file was left in place.
    EXPECT_TRUE(QFileInfo::exists(outside));
    // The same existing file is passed for both parts, so the throw comes from the missing support
    // for dynamic photos and not from an absent file.
    EXPECT_THROW(awaitTask(actions.saveDynamicPhoto(outside, outside)), PhotoLibraryError);
    EXPECT_EQ(library.writeRequirement(), GalleryWritePermissionRequirement::none);
}

} // namespace
} // namespace pelu
