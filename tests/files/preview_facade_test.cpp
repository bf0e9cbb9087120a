/*
 * Checks how transfer records become preview entries, and how those entries are then matched with
 * the files on disk. The build tests assemble protobuf records with small helpers and read back
 * entries, counts and folder paths; they create no files. The fixture tests use a facade with its
 * own thumbnail folder and an adjustable clock for the path existence cache. They cover refreshing
 * availability, warming up previews for a selection, stopping that for one session, and making a
 * single thumbnail. Coroutines are run to their end with QCoro::waitFor, except where a test needs
 * two in progress or an owner destroyed meanwhile.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "files/preview_facade.h"
#include "files_fixtures.h"
#include "test_files.h"

using namespace pelu;
using namespace pelu::test;
namespace pb = core2host_entity;

namespace {

pb::TransferItemNode fileNode(uint64_t id, const std::string& name, uint64_t size, const std::string& preview = {})
{
    pb::TransferItemNode node;
    node.set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_FILE);
    auto* f = node.mutable_filenode();
    f->set_fileid(id);
    f->set_filename(name);
    f->set_filesize(size);
    f->set_previewpath(preview);
    return node;
}

// Carries a name and a total size but no list of files, so the folder's local path has to be
// worked out from the paths in the file map.
pb::TransferItemNode dirNode(const std::string& name, uint64_t total)
{
    pb::TransferItemNode node;
    node.set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    node.mutable_dirnode()->set_dirname(name);
    node.mutable_dirnode()->set_totalfilesize(total);
    return node;
}

// Keeps the resources in the order given, and each gets a preview path containing its id, so a
// test can see which resource an entry took its values from.
pb::TransferItemNode mediaNode(pb::TransferMediaKind kind, const std::string& name,
                               std::vector<std::tuple<pb::TransferMediaResourceRole, uint64_t, uint64_t>> resources)
{
    pb::TransferItemNode node;
    node.set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_MEDIA);
    auto* bundle = node.mutable_mediabundle();
    bundle->set_mediakind(kind);
    bundle->set_displayname(name);
    for (const auto& [role, id, size] : resources) {
        auto* r = bundle->add_resources();
        r->set_role(role);
        r->mutable_filenode()->set_fileid(id);
        r->mutable_filenode()->set_filesize(size);
        r->mutable_filenode()->set_previewpath("thumb-" + std::to_string(id));
    }
    return node;
}

void addPath(pb::ReceiveRecord& record, uint64_t id, const QString& path)
{
    // The map's operator[] inserts a missing id, so a repeated call for the same id overwrites the
    // path rather than adding a second one.
    auto& info = (*record.mutable_receiverfilecontext()->mutable_fileinfomap())[id];
    info.set_fileid(id);
    info.set_localfilepath(path.toStdString());
}

TEST(PreviewFacadeBuildTest, ReceivedRecordToEntriesAndCounts)
{
    pb::ReceiveRecord record;
    // Six nodes go in and four entries come out. The bundle with nothing but a paired video and
    // the node without its payload are dropped without disturbing the others.
    auto* nodes = record.mutable_transferitemcontext()->mutable_transferitemnodelist();
    *nodes->Add() = fileNode(1, "clip.MP4", 100, "p1");
    *nodes->Add() = fileNode(2, "notes.txt", 10, "ignored");
    *nodes->Add() = dirNode("photos", 30);
    *nodes->Add() = mediaNode(pb::TRANSFER_MEDIA_KIND_IOS_LIVE_PHOTO, "IMG_1",
                              {{pb::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO, 11, 5},
                               {pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE, 10, 7}});
    *nodes->Add() = mediaNode(pb::TRANSFER_MEDIA_KIND_VIDEO, "only-paired",
                              {{pb::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO, 20, 5}});
    pb::TransferItemNode broken;
    // The type promises a file but the payload is never set, so the type alone must not be enough
    // to make an entry.
    broken.set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_FILE); // no fileNode
    *nodes->Add() = broken;
    addPath(record, 1, QStringLiteral("/in/clip.MP4"));
    addPath(record, 10, QStringLiteral("/in/IMG_1.HEIC"));
    addPath(record, 11, QStringLiteral("/in/IMG_1.MOV"));
    // No node has id 30. The path is there so that the folder "photos" can be located from a file
    // inside it.
    addPath(record, 30, QStringLiteral("/in/photos/a.jpg"));

    PreviewFacade facade;
    const PreviewDataPtr data = facade.buildForReceive(record);
    ASSERT_EQ(data->entries().size(), 4);
    const PreviewEntry& clip = data->entries()[0];
    EXPECT_EQ(clip.kind, PreviewEntryKind::video);
    EXPECT_EQ(clip.localPath, QStringLiteral("/in/clip.MP4"));
    EXPECT_EQ(clip.previewPath, QStringLiteral("p1"));
    // No such file was created by the test, so at this stage available means that the record holds
    // a path. The check against the disk is a separate step, rehydrateAvailability.
    EXPECT_TRUE(clip.localAvailable);
    const PreviewEntry& notes = data->entries()[1];
    EXPECT_EQ(notes.kind, PreviewEntryKind::file);
    // The node did carry a preview path, but one is kept for media and dropped for other files.
    EXPECT_EQ(notes.previewPath, QString());
    EXPECT_FALSE(notes.localAvailable); // no path in the file map
    const PreviewEntry& folder = data->entries()[2];
    EXPECT_EQ(folder.kind, PreviewEntryKind::directory);
    EXPECT_EQ(folder.fileId, 0u);
    EXPECT_EQ(folder.size, 30);
    EXPECT_EQ(folder.localPath, QStringLiteral("/in/photos"));
    // A folder stays unavailable at this stage even when its path could be worked out.
    EXPECT_FALSE(folder.localAvailable);
    const PreviewEntry& live = data->entries()[3];
    EXPECT_EQ(live.kind, PreviewEntryKind::image);
    EXPECT_TRUE(live.isLivePhoto);
    // Id and preview come from the primary image although the paired video is listed first, so the
    // role decides and not the position. The size is the sum of both resources, 7 + 5.
    EXPECT_EQ(live.fileId, 10u);
    EXPECT_EQ(live.size, 12);
    EXPECT_EQ(live.previewPath, QStringLiteral("thumb-10"));
    EXPECT_EQ(live.pairedVideoPath, QStringLiteral("/in/IMG_1.MOV"));

    // Counts: totalItemCount counts nodes with a file or folder (not media bundles).
    EXPECT_EQ(data->totalItemCount(), 3);
    EXPECT_EQ(data->mediaCount(), 2);
    EXPECT_EQ(data->fileCount(), 1);
    EXPECT_EQ(data->directoryCount(), 1);
    EXPECT_EQ(data->mediaEntries().size(), 2);
    EXPECT_EQ(data->fileEntries().size(), 1);
    EXPECT_EQ(data->directoryEntries().size(), 1);

    // Counts the record carries win; without a file context nothing is local.
    record.set_mediacount(9);
    record.set_totalitemcount(12);
    // Removes the paths but not the nodes, so the same four entries are built again, now with
    // nothing local.
    record.clear_receiverfilecontext();
    const PreviewDataPtr bare = facade.buildForReceive(record);
    EXPECT_EQ(bare->mediaCount(), 9);
    EXPECT_EQ(bare->totalItemCount(), 12);
    for (const PreviewEntry& e : bare->entries()) {
        EXPECT_TRUE(e.localPath.isEmpty());
        EXPECT_FALSE(e.localAvailable);
    }
    // An absent optional rather than an empty string, which is how a missing paired video is told
    // from a path.
    EXPECT_FALSE(bare->entries()[3].pairedVideoPath);
}

TEST(PreviewFacadeBuildTest, SentRecordReadsTheSenderFileMap)
{
    pb::SendRecord record;
    *record.mutable_transferitemcontext()->mutable_transferitemnodelist()->Add() = fileNode(5, "a.png", 3, "pv");
    // The map key alone links this path to file 5; the id inside the info is left unset.
    auto& info = (*record.mutable_senderfilecontext()->mutable_fileinfomap())[5];
    info.set_localfilepath("/home/u/a.png");
    const PreviewDataPtr data = PreviewFacade().buildForSend(record);
    ASSERT_EQ(data->entries().size(), 1);
    EXPECT_EQ(data->entries()[0].localPath, QStringLiteral("/home/u/a.png"));
    EXPECT_EQ(data->entries()[0].kind, PreviewEntryKind::image);
}

TEST(PreviewFacadeFolderTest, FolderPathFromFilePaths)
{
    // The folder's name must fill a whole path component, or be followed by a number in brackets
    // as in "photos (1)". The part up to and including that component is returned with its
    // separators unchanged, backslashes too. Paths are tried in turn: in the fifth row the first
    // does not match and the second gives "/dl/photos". No match gives an empty string.
    const struct {
        const char* dirName;
        QStringList paths;
        const char* expected;
    } cases[] = {
        {"photos", {QStringLiteral("D:\\in\\photos\\a.jpg")}, "D:\\in\\photos"},
        {"photos", {QStringLiteral("/photos/a.jpg")}, ""},                      // a match at the start does not count
        {"photos", {QStringLiteral("/dl/photos (1)/a.jpg")}, "/dl/photos (1)"}, // renamed on arrival
        {"photos", {QStringLiteral("/dl/photos (x)/a.jpg"), QStringLiteral("/dl/photosX/b.jpg")}, ""},
        {"photos", {QStringLiteral("/other/b.txt"), QStringLiteral("/dl/photos/sub/c.txt")}, "/dl/photos"},
        {"a.b", {QStringLiteral("/dl/aXb/c")}, ""}, // the name is matched literally
        {"", {QStringLiteral("/dl/photos/a.jpg")}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviewFacade::_resolveDirectoryLocalPathFromFilePaths(QString::fromUtf8(c.dirName), c.paths),
                  QString::fromUtf8(c.expected))
            << c.dirName << " " << c.paths.join(',').toStdString();
    }

    // File paths are read by ascending file id, whatever the map's own order.
    pb::ReceiveRecord record;
    *record.mutable_transferitemcontext()->mutable_transferitemnodelist()->Add() = dirNode("docs", 1);
    // Protobuf maps promise no iteration order, so the ids have to be sorted before use. Ids 1 to
    // 6 do not match, 7 gives "/first/docs", and 8 to 50 would give "/later/docs (2)" if one of
    // them were read first.
    for (uint64_t id = 50; id > 0; --id) {
        addPath(record, id,
                id < 7        ? QStringLiteral("/unrelated/y%1").arg(id)
                    : id == 7 ? QStringLiteral("/first/docs/x")
                              : QStringLiteral("/later/docs (2)/y%1").arg(id));
    }
    EXPECT_EQ(PreviewFacade().buildForReceive(record)->entries()[0].localPath, QStringLiteral("/first/docs"));
}

// The existence cache reads its clock through the fixture, so raising the member ages its answers
// without waiting. The facade is declared last and therefore destroyed first, while the clock and
// the folder it uses still exist.
class PreviewFacadeFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString root = dir.path() + QStringLiteral("/cache");
        facade = std::make_unique<PreviewFacade>(
            std::make_unique<PreviewThumbnailService>(PreviewConfig{}, [root] { return root; }),
            std::make_unique<PathExistenceCache>(PathExistenceCache::kDefaultTtl, [this] { return clockMs; }));
    }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    QTemporaryDir dir;
    std::chrono::milliseconds clockMs{1'000'000};
    std::unique_ptr<PreviewFacade> facade;
};

TEST_F(PreviewFacadeFilesTest, RehydrateKeepsTheObjectUntilSomethingChanges)
{
    writeFile(path(QStringLiteral("a.jpg")), "a");
    writeFile(path(QStringLiteral("thumb.png")), "t");
    PreviewEntry entry;
    entry.kind = PreviewEntryKind::image;
    entry.localPath = path(QStringLiteral("a.jpg"));
    entry.previewPath = path(QStringLiteral("thumb.png"));
    entry.localAvailable = true;
    PreviewEntry gone;
    gone.localPath = path(QStringLiteral("gone.txt"));
    // The second entry is missing on disk and not marked available, so the data already agrees
    // with the disk and the first refresh has nothing to change.
    const PreviewDataPtr data = PreviewData::make({entry, gone}, 2, 1, 1, 0);

    // Compares addresses, not contents: getting the same object back is how a caller can tell that
    // nothing changed.
    EXPECT_EQ(QCoro::waitFor(facade->rehydrateAvailability(data)).get(), data.get());

    // Positive answers are reused for 20 s, so a deletion shows once they have aged.
    QFile::remove(path(QStringLiteral("thumb.png")));
    EXPECT_EQ(QCoro::waitFor(facade->rehydrateAvailability(data)).get(), data.get());
    // Exactly 20 seconds is already too old. The clock stands still between the earlier calls, so
    // the deletion stayed hidden behind the stored answer.
    clockMs += std::chrono::milliseconds(20'000);
    const PreviewDataPtr next = QCoro::waitFor(facade->rehydrateAvailability(data));
    ASSERT_NE(next.get(), data.get());
    // Losing the thumbnail clears its path only; the picture itself is still there and stays
    // available.
    EXPECT_EQ(next->entries()[0].previewPath, QString());
    EXPECT_TRUE(next->entries()[0].localAvailable);
    EXPECT_EQ(next->mediaCount(), 1);

    // Negative answers are never reused: a file that appears counts at once.
    writeFile(path(QStringLiteral("gone.txt")), "g");
    // The clock has not moved since the last refresh, so a stored negative answer would still be
    // fresh and would hide the new file.
    const PreviewDataPtr back = QCoro::waitFor(facade->rehydrateAvailability(next));
    EXPECT_TRUE(back->entries()[1].localAvailable);
}

// Links are followed: one to a file counts, a dangling one is missing.
TEST_F(PreviewFacadeFilesTest, PathExistenceCountsFoldersAndFollowsLinks)
{
    PathExistenceCache& cache = facade->pathExistenceCache();
    QDir().mkpath(path(QStringLiteral("folder")));
    writeFile(path(QStringLiteral("file.txt")), "f");
    QFile::link(path(QStringLiteral("file.txt")), path(QStringLiteral("to-file")));
    QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling")));
    EXPECT_TRUE(QCoro::waitFor(cache.exists(path(QStringLiteral("folder")))));
    EXPECT_TRUE(QCoro::waitFor(cache.exists(path(QStringLiteral("to-file")))));
    EXPECT_FALSE(QCoro::waitFor(cache.exists(path(QStringLiteral("dangling")))));
    EXPECT_FALSE(QCoro::waitFor(cache.exists(path(QStringLiteral("nowhere")))));
    EXPECT_FALSE(QCoro::waitFor(cache.exists(QString())));
}

// A check that comes back after its cache is gone (a page closed meanwhile) touches nothing of it.
TEST_F(PreviewFacadeFilesTest, ACheckOutlivesItsCache)
{
    writeFile(path(QStringLiteral("a.jpg")), "a");
    auto cache = std::make_unique<PathExistenceCache>();
    // The task starts at the call and is still held when the cache is destroyed, so what it needs
    // after resuming must belong to the coroutine and not to the cache.
    QCoro::Task<bool> check = cache->exists(path(QStringLiteral("a.jpg")));
    cache.reset();
    EXPECT_TRUE(QCoro::waitFor(std::move(check)));
}

TEST_F(PreviewFacadeFilesTest, WarmupReportsLoadingFirstThenEveryResult)
{
    struct Report {
        QString path;
        bool loading, failed;
        std::optional<QString> preview;
    };
    QList<PreviewWarmupItem> items;
    for (int i = 0; i < 5; ++i) {
        const QString p = path(QStringLiteral("m%1.png").arg(i));
        ASSERT_TRUE(writeImage(p, 30 + i, 20));
        items.append({p, true});
    }
    writeFile(path(QStringLiteral("bad.jpg")), "not an image");
    items.append({path(QStringLiteral("bad.jpg")), true});
    // Not marked as media, so it is passed over without any report, neither loading nor failed.
    items.append({path(QStringLiteral("doc.txt")), false});
    QList<Report> reports;
    QCoro::waitFor(facade->warmupSelectionPreviews(
        items,
        [&](const QString& p, bool loading, bool failed, const std::optional<QString>& preview) {
            reports.append({p, loading, failed, preview});
        },
        QStringLiteral("desktop_1")));
    // Six media items give two reports each: first the six loading ones, then six results.
    ASSERT_EQ(reports.size(), 12);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(reports[i].loading);
        // The optional holds an empty string here; an empty optional would not compare equal.
        EXPECT_EQ(reports[i].preview, QString());
    }
    int failed = 0;
    for (int i = 6; i < 12; ++i) {
        EXPECT_FALSE(reports[i].loading);
        if (reports[i].failed) {
            ++failed;
            // Results may arrive in a different order from the items, so the failure is recognised
            // by its path and not by its index.
            EXPECT_EQ(reports[i].path, path(QStringLiteral("bad.jpg")));
        } else {
            // The sources are 30 to 34 wide and 20 high, so small pictures are enlarged: 30 x 20
            // becomes 240 wide as well.
            EXPECT_EQ(imageSize(*reports[i].preview).width(), 240);
        }
    }
    EXPECT_EQ(failed, 1);

    reports.clear();
    QCoro::waitFor(facade->warmupSelectionPreviews(
        {{path(QStringLiteral("doc.txt")), false}},
        [&](const QString& p, bool l, bool f, const std::optional<QString>& v) {
            reports.append({p, l, f, v});
        },
        QStringLiteral("desktop_1")));
    EXPECT_TRUE(reports.isEmpty());
}

// A cleared session's warm-up makes no thumbnail it had not begun; another session's goes on.
TEST_F(PreviewFacadeFilesTest, ClearingASessionStopsItsWarmup)
{
    const auto pictures = [&](const QString& prefix) {
        QList<PreviewWarmupItem> items;
        for (int i = 0; i < 30; ++i) {
            const QString p = path(prefix + QString::number(i) + QStringLiteral(".png"));
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
            // lambda must return a list.
            EXPECT_TRUE(writeImage(p, 30, 20));
            items.append({p, true});
        }
        return items;
    };
    const QList<PreviewWarmupItem> cleared = pictures(QStringLiteral("c")), kept = pictures(QStringLiteral("k"));
    int clearedResults = 0, keptResults = 0;
    // The clearing starts inside a callback but is awaited much later, so its task needs a place
    // that outlives the callback.
    std::optional<QCoro::Task<void>> clearing;
    QCoro::Task<void> first = facade->warmupSelectionPreviews(
        cleared,
        [&](const QString&, bool loading, bool, const std::optional<QString>&) {
            // Loading reports fail the first condition and are not counted, so the clearing starts
            // exactly once, at the first result and while other builds may be running.
            if (!loading && ++clearedResults == 1)
                clearing.emplace(facade->clearSession(QStringLiteral("desktop_1")));
        },
        QStringLiteral("desktop_1"));
    // Started before the first is awaited, so both sessions are in progress when one of them is
    // cleared.
    QCoro::Task<void> second = facade->warmupSelectionPreviews(
        kept, [&](const QString&, bool loading, bool, const std::optional<QString>&) { keptResults += !loading; },
        QStringLiteral("desktop_2"));
    // Must return although most of its items were never built: a stopped warm-up still has to
    // finish, or this would wait for ever.
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    ASSERT_TRUE(clearing.has_value());
    QCoro::waitFor(std::move(*clearing));
    // The first result and those of the builds already running then.
    EXPECT_LE(clearedResults, PreviewFacade::kMaxWarmupWorkers);
    EXPECT_EQ(keptResults, 30);

    // The session takes warm-ups again.
    clearedResults = 0;
    // Clearing stops the warm-ups in progress but does not bar the session, so a later request
    // under the same name reports each of its four items.
    QCoro::waitFor(facade->warmupSelectionPreviews(
        cleared.mid(0, 4),
        [&](const QString&, bool loading, bool, const std::optional<QString>&) { clearedResults += !loading; },
        QStringLiteral("desktop_1")));
    EXPECT_EQ(clearedResults, 4);
}

TEST_F(PreviewFacadeFilesTest, LocalMediaThumbnailOnlyForPresentMedia)
{
    const QString photo = path(QStringLiteral("p.jpg"));
    ASSERT_TRUE(writeImage(photo, 300, 400));
    PreviewEntry entry;
    entry.kind = PreviewEntryKind::image;
    entry.localPath = photo;
    entry.localAvailable = true;
    const QString thumb = QCoro::waitFor(facade->buildPreviewForLocalMedia(entry, QStringLiteral("transfer_detail_9")));
    // The session name becomes the folder that holds the thumbnail, which is what clearSession
    // later relies on to find it.
    EXPECT_TRUE(thumb.contains(QLatin1String("/transfer_detail_9/")));
    EXPECT_EQ(imageSize(thumb), QSize(180, 240));

    // Each variant changes one field of an entry that has just worked, so each refusal has a
    // single cause. The first shows that the flag counts even though the file exists, the last
    // that the flag alone is not enough when it does not. All give an empty string rather than an
    // error.
    PreviewEntry unavailable = entry;
    unavailable.localAvailable = false;
    PreviewEntry file = entry;
    file.kind = PreviewEntryKind::file;
    PreviewEntry missing = entry;
    missing.localPath = path(QStringLiteral("missing.jpg"));
    for (const PreviewEntry& e : {unavailable, file, missing}) {
        EXPECT_EQ(QCoro::waitFor(facade->buildPreviewForLocalMedia(e, QStringLiteral("s"))), QString());
    }
}

} // namespace
