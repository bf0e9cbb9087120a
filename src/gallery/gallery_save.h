#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "files/preview_data.h"
#include "gallery/photo_library.h"

namespace pelu {

enum class GallerySaveOutcome {
    savedImage,
    savedVideo,
    savedDynamic,
    savedStaticFallback,
    permissionDenied,
    missing,
    failed
};

QString previewEntryKindName(PreviewEntryKind kind);

struct GallerySaveItemResult {
    PreviewEntry entry;
    GallerySaveOutcome outcome = GallerySaveOutcome::failed;
    std::optional<QString> error;
};

struct GallerySaveResult {
    QList<GallerySaveItemResult> items;

    int savedImageCount() const;
    int savedVideoCount() const;
    int savedDynamicCount() const;
    int savedStaticFallbackCount() const;
    int failedCount() const;
    int savedTotal() const { return savedImageCount() + savedVideoCount(); }
    int attemptedTotal() const { return savedImageCount() + savedVideoCount() + failedCount(); }
    bool permissionDenied() const;
};

struct GalleryImageWriteResult {
    QString assetId;
    QString file;
};

// The photo-library operations the exporters write through. Each throws on failure.
struct GalleryWriteActions {
    std::function<QCoro::Task<GalleryImageWriteResult>(QString path, std::optional<QString> title)> saveImageFromPath;
    std::function<QCoro::Task<void>(QString assetId)> deleteAsset;
    std::function<QCoro::Task<void>(QString path)> saveVideoFromFile;
    std::function<QCoro::Task<GalleryImageWriteResult>(QString imagePath, QString videoPath)> saveDynamicPhoto;

    // The set over `library` (the platform's when none is given), which must outlive it.
    static GalleryWriteActions photoLibrary(PhotoLibrary* library = nullptr);
};

// Photo-library permission for adding media.
class GalleryWritePermission {
public:
    explicit GalleryWritePermission(PhotoLibrary* library = nullptr);

    // Asks when needed; true only when the access is authorized (limited access is refused).
    QCoro::Task<bool> requestIfNeeded() const;
    // The same against the current state, never asking.
    QCoro::Task<bool> isGranted() const;

    GalleryWritePermissionRequirement _currentRequirement() const;

private:
    PhotoLibrary& library() const;
    PhotoLibrary* library_;
};

// Runs one write; a failure is logged at warning level, reported as "gallery_write_failed" and
// then thrown on.
QCoro::Task<void> invokeGalleryWrite(PreviewEntry entry, QString operation, std::function<QCoro::Task<void>()> action);

class GalleryMediaExporter {
public:
    virtual ~GalleryMediaExporter() = default;
    // A failed write is thrown.
    virtual QCoro::Task<GallerySaveItemResult> exportEntry(PreviewEntry entry) = 0;
};

class BasicGalleryExporter final : public GalleryMediaExporter {
public:
    explicit BasicGalleryExporter(GalleryWriteActions actions) : actions_(std::move(actions)) {}
    QCoro::Task<GallerySaveItemResult> exportEntry(PreviewEntry entry) override;

private:
    GalleryWriteActions actions_;
};

class DynamicGalleryExporter : public GalleryMediaExporter {
public:
    // A live photo whose still image is an image file.
    static bool isDynamicPhoto(const PreviewEntry& entry);
};

// Writes a dynamic photo as its still image (the platform has no dynamic photos); everything else
// goes to the basic exporter.
class OtherGalleryExporter final : public DynamicGalleryExporter {
public:
    OtherGalleryExporter(GalleryWriteActions actions, std::shared_ptr<BasicGalleryExporter> fallback)
        : actions_(std::move(actions)), fallback_(std::move(fallback))
    {
    }
    QCoro::Task<GallerySaveItemResult> exportEntry(PreviewEntry entry) override;

private:
    GalleryWriteActions actions_;
    std::shared_ptr<BasicGalleryExporter> fallback_;
};

class GalleryExportCoordinator {
public:
    GalleryExportCoordinator(std::function<QCoro::Task<bool>()> requestPermission, GalleryWriteActions actions)
        : requestPermission_(std::move(requestPermission)), actions_(std::move(actions))
    {
    }

    // One result per entry, in order; entries are written one after another.
    QCoro::Task<GallerySaveResult> save(QList<PreviewEntry> entries);

private:
    std::function<QCoro::Task<bool>()> requestPermission_;
    GalleryWriteActions actions_;
};

} // namespace pelu
