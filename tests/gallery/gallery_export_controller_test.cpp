// The manifest loader over a scripted core caller, and the controller's save, refusal, one-at-
// a-time rule, notifications and the return from the system settings.
#include "fake_ffi_caller.h"
#include "gallery/gallery_export_controller.h"
#include "gallery_test_support.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace pelu::test;
using pelu::testing::errorResult;
using pelu::testing::FakeFFICaller;
using pelu::testing::okResult;
namespace pb = core2host_entity;
using Page = core2host::Response_PageTransferItems;
using S = ReceiveGalleryExportStatus;

// Builds a media detail with a single resource. The role also sets the media type: video for a
// primary video, image for any other role, even a lone paired video. The media id is the file id
// plus 1000, so file 4 gets 1004, the number a log check below relies on.
core2host::TransferItemDetail
mediaDetail(uint64_t fileId, const QString& name, const QString& localPath,
            pb::TransferMediaResourceRole role = pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE)
{
    core2host::TransferItemDetail d;
    d.set_nodetype(pb::TRANSFER_ITEM_NODE_TYPE_MEDIA);
    d.set_fileid(fileId);
    d.set_mediaid(fileId + 1000);
    d.set_name(name.toStdString());
    d.set_size(10);
    d.set_mediatype(role == pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO ? core2host::TRANSFER_MEDIA_TYPE_VIDEO
                                                                           : core2host::TRANSFER_MEDIA_TYPE_IMAGE);
    auto* r = d.add_mediaresources();
    r->set_fileid(fileId);
    r->set_role(role);
    r->set_localpath(localPath.toStdString());
    return d;
}

// Answers pages of `details`, `pageSize` at a time as the core does.
std::function<QCoro::Task<Result<Page>>(core2host::Request_PageTransferItems)>
pagesOf(std::vector<core2host::TransferItemDetail> details)
{
    // The list is captured by value, so the handler does not depend on the caller's vector.
    // Captures of a coroutine lambda live in the lambda object, so the stored handler must stay
    // alive until its task has finished.
    return [details](core2host::Request_PageTransferItems request) -> QCoro::Task<Result<Page>> {
        Page page;
        // Cut to the length of the list: with 250 details, offset 200 and page size 100 give end
        // 250 and no further page. An offset past the end yields an empty page.
        const size_t end = std::min(details.size(), size_t(request.offset() + request.pagesize()));
        for (size_t i = request.offset(); i < end; ++i)
            *page.add_items() = details[i];
        page.set_nextoffset(uint32_t(end));
        page.set_hasmore(end < details.size());
        // Counts all details, usable or not, so the declared count can exceed what the loader
        // manages to parse.
        page.set_mediacount(uint32_t(details.size()));
        co_return okResult(page);
    };
}

TEST(ReceiveRecordManifestLoader, PagesAHundredAtATimeFromEachNextOffset)
{
    FakeFFICaller caller;
    std::vector<core2host::TransferItemDetail> details;
    // 250 items need three requests, two full pages and one of 50, so the last page is a partial
    // one.
    for (uint64_t i = 1; i <= 250; ++i)
        details.push_back(mediaDetail(i, QStringLiteral("m%1.jpg").arg(i), QStringLiteral("/r/m%1.jpg").arg(i)));
    caller.pageTransferItemsHandler = pagesOf(details);
    ReceiveRecordManifestLoader loader(&caller);
    const auto record = awaitTask(loader.load(QStringLiteral("42")));
    ASSERT_TRUE(record);
    // Fatal, because the loop below indexes three requests.
    ASSERT_EQ(caller.pageTransferItemsRequests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& r = caller.pageTransferItemsRequests[i];
        EXPECT_EQ(r.transferid(), 42u);
        EXPECT_EQ(r.category(), core2host::TRANSFER_CONTENT_CATEGORY_MEDIA);
        // Offsets 0, 100 and 200, each being the next offset that the page before it returned.
        EXPECT_EQ(r.offset(), 100 * i);
        EXPECT_EQ(r.pagesize(), 100u);
    }
    EXPECT_EQ(record->transferid(), 42u);
    EXPECT_EQ(record->mediacount(), 250u);
    EXPECT_EQ(record->transferitemcontext().transferitemnodelist_size(), 250);
    // The map is keyed by file id. Looking up the last id shows that the third page was merged as
    // well.
    EXPECT_EQ(record->receiverfilecontext().fileinfomap().at(250).localfilepath(), "/r/m250.jpg");
}

TEST(ReceiveRecordManifestLoader, BuildsNodesAndSkipsDetailsWithoutAPrimaryResource)
{
    LogCapture log;
    FakeFFICaller caller;
    // A plain file carries its path and preview on the detail itself and has no media resources.
    core2host::TransferItemDetail file;
    file.set_nodetype(pb::TRANSFER_ITEM_NODE_TYPE_FILE);
    file.set_fileid(1);
    file.set_name("plain.png");
    file.set_size(5);
    file.set_localpath("/r/plain.png");
    file.set_previewpath("/p/plain.png");
    core2host::TransferItemDetail live = mediaDetail(2, QStringLiteral("live.heic"), QStringLiteral("/r/live.heic"));
    // Replaces the image type set by the helper. Together with the paired video below, this must
    // come out as one bundle of two resources.
    live.set_mediatype(core2host::TRANSFER_MEDIA_TYPE_DYNAMIC_PHOTO);
    auto* paired = live.mutable_mediaresources()->Add();
    paired->set_fileid(3);
    paired->set_role(pb::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO);
    // This resource has no name of its own, so live.mov must be cut from the path, with
    // backslashes as separators even where the platform uses slashes.
    paired->set_localpath("C:\\in\\live.mov");
    // A paired video and nothing else is no media item.
    core2host::TransferItemDetail orphan = mediaDetail(4, QStringLiteral("o.mov"), QStringLiteral("/r/o.mov"),
                                                       pb::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO);
    caller.pageTransferItemsHandler = pagesOf({file, live, orphan});

    // The temporary loader lives until the end of the full expression, so it is still there while
    // awaitTask runs its coroutine.
    const auto record = awaitTask(ReceiveRecordManifestLoader(&caller).load(QStringLiteral("7")));
    ASSERT_TRUE(record);
    const auto& nodes = record->transferitemcontext().transferitemnodelist();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].transferitemnodetype(), pb::TRANSFER_ITEM_NODE_TYPE_FILE);
    EXPECT_EQ(nodes[0].filenode().filename(), "plain.png");
    EXPECT_EQ(nodes[0].filenode().previewpath(), "/p/plain.png");
    const auto& bundle = nodes[1].mediabundle();
    EXPECT_EQ(bundle.mediakind(), pb::TRANSFER_MEDIA_KIND_ANDROID_MOTION_PHOTO);
    ASSERT_EQ(bundle.resources_size(), 2);
    EXPECT_EQ(bundle.resources(0).filenode().filename(), "live.heic");
    // The size on the detail belongs to the primary file. The size of the paired video is not
    // known from the detail, so it is 0 below.
    EXPECT_EQ(bundle.resources(0).filenode().filesize(), 10u);
    EXPECT_EQ(bundle.resources(1).filenode().filename(), "live.mov");
    EXPECT_EQ(bundle.resources(1).filenode().filesize(), 0u);
    // One path for the plain file and two for the live photo; the skipped detail adds none.
    EXPECT_EQ(record->receiverfilecontext().fileinfomap_size(), 3);
    EXPECT_EQ(log.count(QStringLiteral("WARN"),
                        QStringLiteral("[ReceiveRecordManifestLoader] skip invalid media detail, transferId=7, "
                                       "nodeType=TRANSFER_ITEM_NODE_TYPE_MEDIA, fileId=4, mediaId=1004")),
              1);
    // The declared count is 3 because the core counts the orphan too, while the parsed count holds
    // just the two nodes that were built.
    EXPECT_EQ(log.count(QStringLiteral("INFO"),
                        QStringLiteral("media manifest loaded, transferId=7, declaredMediaCount=3, "
                                       "parsedMediaCount=2, localResourceCount=3")),
              1);
}

TEST(ReceiveRecordManifestLoader, AFailedPageGivesNone)
{
    FakeFFICaller caller;
    int calls = 0;
    // Kept outside the handler so that its task can use it for as long as the load runs.
    auto pages = pagesOf({mediaDetail(1, "a.jpg", "/a.jpg"), mediaDetail(2, "b.jpg", "/b.jpg")});
    caller.pageTransferItemsHandler = [&](core2host::Request_PageTransferItems r) -> QCoro::Task<Result<Page>> {
        // The second request fails after the first has succeeded, so a partly loaded manifest must
        // be dropped and not returned as if complete.
        if (++calls == 2)
            co_return errorResult<Page>(QStringLiteral("gone"));
        // Shrinks the loader's page to one item. Both details would otherwise fit into the first
        // page, and no second request would be made.
        r.set_pagesize(1);
        co_return co_await pages(r);
    };
    EXPECT_FALSE(awaitTask(ReceiveRecordManifestLoader(&caller).load(QStringLiteral("1"))));
}

// The order of the members matters: library is built from dir, and the controller comes after the
// caller, library and clock it uses, so it is destroyed before them. The subscription follows the
// controller and goes first.
class GalleryExportControllerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeFFICaller caller;
    TestPhotoLibrary library{dir.filePath(QStringLiteral("Pictures"))};
    // Shared with the controller, so a test can count writes or make them fail from outside.
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
    // Goes up by one at each reading, so times taken one after another are distinct and increasing
    // without real waiting.
    int64_t clock = 100;
    std::unique_ptr<ReceiveGalleryExportController> controller;
    QList<ReceiveGalleryExportNotice> notices;
    Subscription noticeSubscription;
    LogCapture log;

    void SetUp() override
    {
        std::vector<core2host::TransferItemDetail> details;
        for (const char* name : {"a.jpg", "b.png"}) {
            const QString path = dir.filePath(QStringLiteral("recv/") + QLatin1String(name));
            writeBytes(path, name);
            // The size is read before the push, which numbers the files from 1: a.jpg is file 1
            // and b.png is file 2.
            details.push_back(mediaDetail(details.size() + 1, QLatin1String(name), path));
        }
        caller.pageTransferItemsHandler = pagesOf(details);
        ReceiveGalleryExportController::Dependencies deps;
        deps.caller = &caller;
        deps.preferences = prefs;
        deps.library = &library;
        deps.clock = [this] { return ++clock; };
        controller = std::make_unique<ReceiveGalleryExportController>(std::move(deps));
        noticeSubscription =
            controller->notices().subscribe([this](const ReceiveGalleryExportNotice& n) { notices.append(n); });
    }

    // Carries just the id. The files come from the manifest, which the controller loads through
    // the scripted caller.
    static pb::ReceiveRecord record(uint64_t id = 5)
    {
        pb::ReceiveRecord r;
        r.set_transferid(id);
        return r;
    }
    QStringList statuses()
    {
        QStringList out;
        for (const auto& item : controller->itemsForTransfer(QStringLiteral("5")))
            out.append(receiveGalleryExportStatusName(item.status));
        return out;
    }
};

TEST_F(GalleryExportControllerTest, RefusedThenGrantedAfterTheSettings)
{
    // Access is already denied, so the first save has to stop before anything reaches the album.
    library.requirement = GalleryWritePermissionRequirement::addOnlyAccess;
    library.authorization = PhotoLibraryAuthorization::denied;
    QSignalSpy transferChanged(controller->listenableForTransfer(QStringLiteral("5")),
                               &ReceiveGalleryExportTransferNotifier::changed);

    // A true result tells the caller to show the permission dialog; the entries are still
    // recorded, as blocked.
    EXPECT_TRUE(awaitTask(controller->retryRecord(record()))) << "the dialog is wanted";
    EXPECT_EQ(statuses(), (QStringList{"blockedByPermission", "blockedByPermission"}));
    EXPECT_TRUE(library.albumFiles().isEmpty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(controller->isSaving());
    // A lower bound, since the test does not fix how many times the records may be announced in
    // between.
    EXPECT_GE(transferChanged.size(), 3) << "saving on, records changed, saving off";
    EXPECT_EQ(
        log.count(QStringLiteral("WARN"), QStringLiteral("[ReceiveAutoGallerySave] permission denied, transferId=5")),
        1);

    // Back without having opened the settings: nothing.
    controller->didChangeAppLifecycleState(AppLifecycleState::resumed);
    int retries = 0;
    // The retry is handed over to be run later, on return from the settings. It refers to the
    // counter above, which must outlive the wait.
    awaitTask(controller->openPermissionSettings([&]() -> QCoro::Task<void> {
        ++retries;
        co_await controller->retryRecord(record());
    }));
    EXPECT_EQ(library.settingsOpened, 1);
    // The call comes back with the settings opened and the retry still pending.
    EXPECT_TRUE(controller->awaitingSettingsReturn());
    // Going inactive is part of leaving for the settings, so it must not use up the pending retry.
    controller->didChangeAppLifecycleState(AppLifecycleState::inactive);
    EXPECT_TRUE(controller->awaitingSettingsReturn());

    library.authorization = PhotoLibraryAuthorization::authorized; // granted in the settings
    controller->didChangeAppLifecycleState(AppLifecycleState::resumed);
    // The lifecycle call gives no task to await, so the loop is pumped until the notice shows that
    // the retried save has ended.
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(controller->awaitingSettingsReturn());
    EXPECT_EQ(notices[0].savedCount, 2);
    EXPECT_EQ(notices[0].failedCount, 0);
    EXPECT_EQ(statuses(), (QStringList{"saved", "saved"}));
    EXPECT_TRUE(controller->isItemSaved(QStringLiteral("5"), QStringLiteral("2")));
    EXPECT_EQ(library.albumFiles(), (QStringList{"a.jpg", "b.png"}));

    // A later return does nothing more.
    controller->didChangeAppLifecycleState(AppLifecycleState::resumed);
    // Gives a retry started by mistake a chance to run before the counter is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(retries, 1);
}

TEST_F(GalleryExportControllerTest, RecheckRefusedAgainRunsNoRetry)
{
    int retries = 0;
    library.requirement = GalleryWritePermissionRequirement::readWriteAccess;
    // Limited access does not meet a requirement for reading and writing, so the recheck on return
    // must count as refused.
    library.authorization = PhotoLibraryAuthorization::limited;
    awaitTask(controller->openPermissionSettings([&]() -> QCoro::Task<void> {
        ++retries;
        co_return;
    }));
    controller->didChangeAppLifecycleState(AppLifecycleState::resumed);
    // There is no signal for something that does not happen, so the event loop is turned a few
    // times before the counter is read.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(retries, 0);
    // The wait ends even though access is still refused: opening the settings once allows one
    // recheck, not one for each later return.
    EXPECT_FALSE(controller->awaitingSettingsReturn());
}

TEST_F(GalleryExportControllerTest, AllSavedBeforeMeansNoWriteAndNoNotice)
{
    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    // Taken after the first save, so that the second can be shown to add no write.
    const int writes = prefs->writes;
    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(prefs->writes, writes);
    EXPECT_EQ(caller.pageTransferItemsRequests.size(), 2u) << "the manifest is still loaded";
    EXPECT_EQ(library.albumFiles().size(), 2);
}

TEST_F(GalleryExportControllerTest, OneSaveAtATime)
{
    // The first page is answered once the test lets it.
    QPromise<void> gate;
    gate.start();
    // A copy made before the handler is replaced; the wrapper can then pass requests on without
    // calling itself.
    auto pages = caller.pageTransferItemsHandler;
    caller.pageTransferItemsHandler = [&](core2host::Request_PageTransferItems r) -> QCoro::Task<Result<Page>> {
        QFuture<void> opened = gate.future();
        co_await opened;
        co_return co_await pages(r);
    };
    QSignalSpy changed(controller.get(), &ReceiveGalleryExportController::changed);
    // The task runs at once up to the closed gate, so the saving flags are already set when this
    // call returns.
    auto first = controller->retryRecord(record());
    EXPECT_TRUE(controller->isSaving());
    EXPECT_TRUE(controller->isSavingTransfer(QStringLiteral("5")));
    // A different transfer is turned away as well, because the rule covers the whole controller.
    // It is refused at once and not queued, and the count below stays at one request.
    EXPECT_FALSE(awaitTask(controller->retryRecord(record(6))));
    EXPECT_EQ(caller.pageTransferItemsRequests.size(), 1u);
    gate.finish();
    EXPECT_FALSE(awaitTask(std::move(first)));
    EXPECT_FALSE(controller->isSaving());
    // The flag for the single transfer has to be cleared along with the general one, or the
    // transfer would seem to be saving for good.
    EXPECT_FALSE(controller->isSavingTransfer(QStringLiteral("5")));
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_GE(changed.size(), 3);
}

TEST_F(GalleryExportControllerTest, UnreadableManifestEndsSilently)
{
    caller.pageTransferItemsHandler = [](core2host::Request_PageTransferItems) -> QCoro::Task<Result<Page>> {
        co_return errorResult<Page>(QStringLiteral("no such transfer"));
    };
    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    // The failure path has to release the saving state too, or no later save could start.
    EXPECT_FALSE(controller->isSaving());
    EXPECT_EQ(prefs->writes, 0);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(GalleryExportControllerTest, AStoreFailureIsLoggedAndGivesNoResult)
{
    prefs->failWrites = true;
    // The store's failure must not come out through the awaited task: it ends as false plus a log
    // line, without a notice that would claim saved files.
    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(controller->isSaving());
    EXPECT_EQ(
        log.count(QStringLiteral("ERROR"), QStringLiteral("[ReceiveAutoGallerySave] auto save failed, transferId=5")),
        1);
}

TEST(ReceiveAutoGallerySave, RecordWithoutMediaIsAnInvalidManifestUnlessItDeclaresNone)
{
    LogCapture log;
    auto prefs = std::make_shared<MemoryPreferences>();
    ReceiveGalleryExportRepository repo(prefs);
    // Permission is granted and the write actions are empty, so the outcome rests on the manifest
    // check and not on a refusal.
    auto coordinator = std::make_shared<GalleryExportCoordinator>([]() -> QCoro::Task<bool> { co_return true; },
                                                                  GalleryWriteActions{});
    ReceiveAutoGallerySaveService service(&repo, coordinator);
    pb::ReceiveRecord record;
    record.set_transferid(3);
    // The same record is saved three times with its count unset, 0 and 4. Unset is logged as
    // unknown and 4 contradicts the empty list, so both warn; a declared 0 agrees with it and
    // passes silently. One capture spans all three calls.
    EXPECT_FALSE(awaitTask(service._saveRecord(record)));
    record.set_mediacount(0);
    EXPECT_FALSE(awaitTask(service._saveRecord(record)));
    record.set_mediacount(4);
    EXPECT_FALSE(awaitTask(service._saveRecord(record)));
    EXPECT_EQ(log.count(QStringLiteral("WARN"),
                        QStringLiteral("media manifest invalid, transferId=3, "
                                       "declaredMediaCount=unknown, parsedMediaCount=0")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("WARN"),
                        QStringLiteral("media manifest invalid, transferId=3, "
                                       "declaredMediaCount=4, parsedMediaCount=0")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("WARN"), QStringLiteral("declaredMediaCount=0")), 0);
    EXPECT_EQ(prefs->writes, 0);
}

} // namespace
} // namespace pelu
