/*
 * Writes media entries to the photo library and reports one outcome for each.
 * GalleryExportCoordinator::save asks for permission once, then passes the entries one by one to
 * OtherGalleryExporter, which stores live photos as still images and leaves the rest to
 * BasicGalleryExporter. Both write through invokeGalleryWrite, which reports a failure and throws
 * it again, and save turns that exception into a failed item. The library calls themselves sit
 * behind the functions in GalleryWriteActions.
 */
#include "gallery/gallery_save.h"

#include <cstdlib>
#include <cxxabi.h>

#include <QFileInfo>
#include <QSysInfo>

#include "files/file_types.h"
#include "foundation/app_logger.h"
#include "foundation/exception_text.h"
#include "monitoring/rum_monitor.h"

namespace pelu {

namespace {

// Counts the items whose outcome is in the given list. An item counts at most once per call, but
// the totals built on this may overlap.
int countOf(const QList<GallerySaveItemResult>& items, std::initializer_list<GallerySaveOutcome> outcomes)
{
    int n = 0;
    for (const GallerySaveItemResult& item : items)
        n += std::find(outcomes.begin(), outcomes.end(), item.outcome) != outcomes.end() ? 1 : 0;
    return n;
}

GallerySaveItemResult itemResult(PreviewEntry entry, GallerySaveOutcome outcome,
                                 std::optional<QString> error = std::nullopt)
{
    return {std::move(entry), outcome, std::move(error)};
}

// The readable name of a caught exception's type ("std::logic_error").
QString demangledTypeName(const std::exception_ptr& error)
{
    // Rethrowing is the way to reach the object behind an exception_ptr. Since std::exception is
    // polymorphic, typeid gives the thrown type and not the base.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString text = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(typeid(e).name());
        // __cxa_demangle allocates the name with malloc, so it needs free, after text has copied
        // it. Freeing null after a failed call does nothing.
        std::free(name);
        return text;
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

} // namespace

// Export records store these names too. Renaming one would make ReceiveGalleryExportItem::fromJson
// read older records of that kind as file.
QString previewEntryKindName(PreviewEntryKind kind)
{
    switch (kind) {
    case PreviewEntryKind::image: return QStringLiteral("image");
    case PreviewEntryKind::video: return QStringLiteral("video");
    case PreviewEntryKind::directory: return QStringLiteral("directory");
    case PreviewEntryKind::file: break;
    }
    return QStringLiteral("file");
}

// Includes live photos, whether saved as dynamic or as a still image. One savedImage, one
// savedStaticFallback and one savedVideo give 2 images, 1 fallback and 1 video, so the counts must
// not be added up.
int GallerySaveResult::savedImageCount() const
{
    return countOf(
        items,
        {GallerySaveOutcome::savedImage, GallerySaveOutcome::savedDynamic, GallerySaveOutcome::savedStaticFallback});
}

int GallerySaveResult::savedVideoCount() const
{
    return countOf(items, {GallerySaveOutcome::savedVideo});
}

int GallerySaveResult::savedDynamicCount() const
{
    return countOf(items, {GallerySaveOutcome::savedDynamic});
}

int GallerySaveResult::savedStaticFallbackCount() const
{
    return countOf(items, {GallerySaveOutcome::savedStaticFallback});
}

// A missing file counts as failed. Denied entries do not, so callers have to check
// permissionDenied() as well.
int GallerySaveResult::failedCount() const
{
    return countOf(items, {GallerySaveOutcome::failed, GallerySaveOutcome::missing});
}

bool GallerySaveResult::permissionDenied() const
{
    // One denied item is enough, because save marks the whole batch as denied when permission is
    // refused.
    return countOf(items, {GallerySaveOutcome::permissionDenied}) > 0;
}

// The operations as plain coroutines: every value they use is a parameter of their own frame.
namespace {

QCoro::Task<GalleryImageWriteResult> saveImageToLibrary(PhotoLibrary* lib, QString path, std::optional<QString> title)
{
    QCoro::Task<PhotoLibraryAsset> save = lib->saveImage(path, title);
    const PhotoLibraryAsset asset = co_await save;
    logger().info(QStringLiteral("[GallerySave] image inserted, assetId=") + asset.id);
    co_return GalleryImageWriteResult{asset.id, asset.filePath};
}

QCoro::Task<void> deleteLibraryAsset(PhotoLibrary* lib, QString assetId)
{
    QCoro::Task<QStringList> remove = lib->deleteAssets(QStringList{assetId});
    const QStringList deleted = co_await remove;
    // The library answers with the ids it deleted, so an id absent from that list is treated as a
    // failure even though the call itself did not throw.
    if (!deleted.contains(assetId))
        throw std::runtime_error((QStringLiteral("gallery asset was not deleted: ") + assetId).toStdString());
}

QCoro::Task<void> saveVideoToLibrary(PhotoLibrary* lib, QString path)
{
    QCoro::Task<PhotoLibraryAsset> save = lib->saveVideo(path);
    const PhotoLibraryAsset asset = co_await save;
    logger().info(QStringLiteral("[GallerySave] video inserted, assetId=") + asset.id);
}

QCoro::Task<GalleryImageWriteResult> saveDynamicPhotoToLibrary(PhotoLibrary* lib, QString imagePath, QString videoPath)
{
    QCoro::Task<PhotoLibraryAsset> save = lib->saveDynamicPhoto(imagePath, videoPath);
    const PhotoLibraryAsset asset = co_await save;
    co_return GalleryImageWriteResult{asset.id, asset.filePath};
}

// Turns a task with a result into the Task<void> that invokeGalleryWrite expects. The task is
// taken by value, so this frame keeps it alive until it ends.
template <typename T> QCoro::Task<void> discardResult(QCoro::Task<T> task)
{
    co_await task;
}

// Writes the image at `path` through `actions` with `operation` as its name in the diagnostics.
QCoro::Task<void> writeImage(GalleryWriteActions actions, PreviewEntry entry, QString operation)
{
    // Copied before entry is moved into invokeGalleryWrite below. The action holds its own copies
    // of the path and the save function.
    const QString path = entry.localPath;
    std::function<QCoro::Task<void>()> action = [save = actions.saveImageFromPath, path] {
        return discardResult(save(path, std::nullopt));
    };
    QCoro::Task<void> write = invokeGalleryWrite(std::move(entry), std::move(operation), std::move(action));
    co_await write;
}

} // namespace

GalleryWriteActions GalleryWriteActions::photoLibrary(PhotoLibrary* library)
{
    // The functions below keep this raw pointer, so a library passed in must outlive every copy of
    // the returned actions.
    PhotoLibrary* lib = library ? library : &PhotoLibrary::platform();
    GalleryWriteActions actions;
    // These lambdas only start a coroutine and are not coroutines themselves. A coroutine lambda
    // would read lib from the closure after each suspension, and the closure may be gone by then.
    actions.saveImageFromPath = [lib](QString path, std::optional<QString> title) {
        return saveImageToLibrary(lib, std::move(path), std::move(title));
    };
    actions.deleteAsset = [lib](QString assetId) { return deleteLibraryAsset(lib, std::move(assetId)); };
    actions.saveVideoFromFile = [lib](QString path) { return saveVideoToLibrary(lib, std::move(path)); };
    actions.saveDynamicPhoto = [lib](QString imagePath, QString videoPath) {
        return saveDynamicPhotoToLibrary(lib, std::move(imagePath), std::move(videoPath));
    };
    return actions;
}

GalleryWritePermission::GalleryWritePermission(PhotoLibrary* library) : library_(library) {}

PhotoLibrary& GalleryWritePermission::library() const
{
    return library_ ? *library_ : PhotoLibrary::platform();
}

GalleryWritePermissionRequirement GalleryWritePermission::_currentRequirement() const
{
    return library().writeRequirement();
}

QCoro::Task<bool> GalleryWritePermission::requestIfNeeded() const
{
    // With no requirement the answer is true and the library is not asked. Otherwise addOnlyAccess
    // asks for add-only access and any other requirement for read and write.
    const GalleryWritePermissionRequirement requirement = _currentRequirement();
    if (requirement == GalleryWritePermissionRequirement::none)
        co_return true;
    QCoro::Task<PhotoLibraryAuthorization> asking = library().requestAuthorization(
        requirement == GalleryWritePermissionRequirement::addOnlyAccess ? PhotoLibraryAccessLevel::addOnly
                                                                        : PhotoLibraryAccessLevel::readWrite);
    // co_await binds tighter than ==, so the awaited answer is what gets compared. Any answer
    // other than authorized counts as refused.
    co_return co_await asking == PhotoLibraryAuthorization::authorized;
}

// Uses the same mapping as requestIfNeeded but reads the current status instead of requesting
// access. The two must choose the same level, or they could disagree about the same permission.
QCoro::Task<bool> GalleryWritePermission::isGranted() const
{
    const GalleryWritePermissionRequirement requirement = _currentRequirement();
    if (requirement == GalleryWritePermissionRequirement::none)
        co_return true;
    QCoro::Task<PhotoLibraryAuthorization> status = library().authorizationStatus(
        requirement == GalleryWritePermissionRequirement::addOnlyAccess ? PhotoLibraryAccessLevel::addOnly
                                                                        : PhotoLibraryAccessLevel::readWrite);
    co_return co_await status == PhotoLibraryAuthorization::authorized;
}

QCoro::Task<void> invokeGalleryWrite(PreviewEntry entry, QString operation, std::function<QCoro::Task<void>()> action)
{
    std::exception_ptr failure;
    try {
        // The call is inside the try as well, so an action that throws before it returns a task is
        // reported too. The action stays in this frame while the task runs, which keeps its
        // captured values alive.
        QCoro::Task<void> running = action();
        co_await running;
    } catch (...) {
        failure = unwrappedException(std::current_exception());
    }
    if (!failure)
        co_return;
    QString code;
    try {
        std::rethrow_exception(failure);
    } catch (const PhotoLibraryError& e) {
        // Library errors give their own code. Others give their type name, so a std::runtime_error
        // is reported as "std::runtime_error".
        code = e.code();
    } catch (...) {
        code = demangledTypeName(failure);
    }
    const QString platform = QSysInfo::kernelType();
    const QString kind = previewEntryKindName(entry.kind);
    // The entry's path and file name are not put into the log line or the monitoring event, just
    // its kind.
    logger().warn(QStringLiteral("[GallerySave] write failed, platform=") + platform + QStringLiteral(", mediaKind=") +
                  kind + QStringLiteral(", operation=") + operation + QStringLiteral(", errorCode=") + code);
    RumMonitor::reportLog(QStringLiteral("gallery_write_failed"),
                          {{QStringLiteral("platform"), platform},
                           {QStringLiteral("media_kind"), kind},
                           {QStringLiteral("operation"), operation},
                           {QStringLiteral("error_code"), code},
                           {QStringLiteral("failed"), 1}});
    // The caller must still see the failure: without this the exporters would go on and return a
    // saved outcome.
    std::rethrow_exception(failure);
}

QCoro::Task<GallerySaveItemResult> BasicGalleryExporter::exportEntry(PreviewEntry entry)
{
    // The checks run in this order so that an empty path is reported as failed, with a text, and
    // not as a missing file.
    if (!entry.isMedia() || entry.localPath.isEmpty())
        co_return itemResult(entry, GallerySaveOutcome::failed, QStringLiteral("unsupported or empty media entry"));
    if (!QFileInfo::exists(entry.localPath))
        co_return itemResult(entry, GallerySaveOutcome::missing);
    // The file type of the path decides here, not entry.kind. A media entry that is not an image
    // by its path is written as a video.
    if (FileTypeToIcon::isImage(entry.localPath)) {
        QCoro::Task<void> write = writeImage(actions_, entry, QStringLiteral("save_image"));
        co_await write;
        co_return itemResult(entry, GallerySaveOutcome::savedImage);
    }
    const QString path = entry.localPath;
    std::function<QCoro::Task<void>()> action = [save = actions_.saveVideoFromFile, path] { return save(path); };
    QCoro::Task<void> write = invokeGalleryWrite(entry, QStringLiteral("save_video"), std::move(action));
    co_await write;
    co_return itemResult(entry, GallerySaveOutcome::savedVideo);
}

// Both conditions are needed: an entry marked as a live photo whose path is not an image takes the
// ordinary export.
bool DynamicGalleryExporter::isDynamicPhoto(const PreviewEntry& entry)
{
    return entry.isLivePhoto && FileTypeToIcon::isImage(entry.localPath);
}

QCoro::Task<GallerySaveItemResult> OtherGalleryExporter::exportEntry(PreviewEntry entry)
{
    if (!isDynamicPhoto(entry)) {
        QCoro::Task<GallerySaveItemResult> basic = fallback_->exportEntry(entry);
        co_return co_await basic;
    }
    if (!QFileInfo::exists(entry.localPath))
        co_return itemResult(entry, GallerySaveOutcome::missing);
    // Just the still image is written; the paired video is not passed on.
    QCoro::Task<void> write = writeImage(actions_, entry, QStringLiteral("save_live_photo_as_image"));
    co_await write;
    // This outcome counts as saved although it carries an error text, so the outcome decides
    // success, not whether error is set.
    co_return itemResult(entry, GallerySaveOutcome::savedStaticFallback,
                         QStringLiteral("dynamic gallery export is unsupported on this platform"));
}

QCoro::Task<GallerySaveResult> GalleryExportCoordinator::save(QList<PreviewEntry> entries)
{
    GallerySaveResult result;
    // Returns before the permission request, so an empty batch never causes a prompt.
    if (entries.isEmpty())
        co_return result;
    // Asked once for the whole batch and outside the try below, so an exception from the request
    // reaches the caller and no items are returned.
    QCoro::Task<bool> asking = requestPermission_();
    const bool granted = co_await asking;
    RumMonitor::reportLog(QStringLiteral("permission"),
                          {{QStringLiteral("perm"), QStringLiteral("photos_add")},
                           {QStringLiteral("scene"), QStringLiteral("save")},
                           {QStringLiteral("granted"), granted ? 1 : 0}});
    if (!granted) {
        // Every entry gets an item here too, so the result has as many items as there were
        // entries, in the same order.
        for (const PreviewEntry& entry : entries)
            result.items.append(itemResult(entry, GallerySaveOutcome::permissionDenied));
        co_return result;
    }
    OtherGalleryExporter exporter(actions_, std::make_shared<BasicGalleryExporter>(actions_));
    for (const PreviewEntry& entry : entries) {
        // The try is inside the loop so that one failure does not stop the rest. If the second of
        // three images throws, the outcomes are savedImage, failed, savedImage.
        try {
            QCoro::Task<GallerySaveItemResult> exporting = exporter.exportEntry(entry);
            GallerySaveItemResult item = co_await exporting;
            result.items.append(std::move(item));
        } catch (...) {
            result.items.append(itemResult(entry, GallerySaveOutcome::failed,
                                           exceptionText(unwrappedException(std::current_exception()))));
        }
    }
    co_return result;
}

} // namespace pelu
