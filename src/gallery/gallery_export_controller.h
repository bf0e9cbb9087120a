#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core2host/entity/record.pb.h"
#include "foundation/app_lifecycle.h"
#include "foundation/broadcast_stream.h"
#include "gallery/gallery_export_records.h"
#include "gallery/gallery_save.h"

namespace pelu {

class IFFICaller;

struct ReceiveGalleryExportNotice {
    int savedCount = 0;
    int failedCount = 0;
};

// Reads the media of a received transfer from the core, page by page, as a record.
class ReceiveRecordManifestLoader {
public:
    static constexpr uint32_t kPageSize = 100;

    explicit ReceiveRecordManifestLoader(IFFICaller* caller = nullptr);
    // None when a page cannot be read.
    QCoro::Task<std::optional<core2host_entity::ReceiveRecord>> load(QString transferId);

private:
    IFFICaller& caller() const;
    IFFICaller* caller_;
};

// Saves the media of one record that were not saved before and records the outcomes.
class ReceiveAutoGallerySaveService {
public:
    using PreviewDataSource = std::function<PreviewDataPtr(const core2host_entity::ReceiveRecord&)>;

    ReceiveAutoGallerySaveService(ReceiveGalleryExportRepository* repository,
                                  std::shared_ptr<GalleryExportCoordinator> coordinator,
                                  PreviewDataSource previewData = {});

    // None when there was nothing to save or the save failed (logged).
    QCoro::Task<std::optional<GallerySaveResult>> _saveRecord(core2host_entity::ReceiveRecord record);

private:
    QCoro::Task<std::optional<GallerySaveResult>> saveRecordOrThrow(const core2host_entity::ReceiveRecord& record,
                                                                    const QString& id);

    ReceiveGalleryExportRepository* repository_;
    std::shared_ptr<GalleryExportCoordinator> coordinator_;
    PreviewDataSource previewData_;
};

// Tells listeners that the export state of one transfer changed.
class ReceiveGalleryExportTransferNotifier final : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// Saves received transfers' media into the photo library on request and keeps what was saved.
// Not registered for lifecycle changes by itself: the screen that shows the export does that.
class ReceiveGalleryExportController final : public QObject, public AppLifecycleObserver {
    Q_OBJECT
public:
    struct Dependencies {
        IFFICaller* caller = nullptr;                          // the shared caller when null
        std::shared_ptr<GalleryExportPreferences> preferences; // the persisted-state store when null
        PhotoLibrary* library = nullptr;                       // the platform's when null
        std::optional<GalleryWriteActions> actions;            // over `library` when none
        ReceiveAutoGallerySaveService::PreviewDataSource previewData;
        ReceiveGalleryExportRepository::Clock clock;
    };

    explicit ReceiveGalleryExportController(Dependencies dependencies);
    ~ReceiveGalleryExportController() override;

    static ReceiveGalleryExportController& instance();

    ReceiveGalleryExportTransferNotifier* listenableForTransfer(const QString& transferId);
    QList<ReceiveGalleryExportItem> itemsForTransfer(const QString& transferId) const;
    bool isSavingTransfer(const QString& transferId) const;
    bool isItemSaved(const QString& transferId, const QString& fileId) const;

    const QList<ReceiveGalleryExportItem>& items() const { return items_; }
    bool isSaving() const { return isSaving_; }
    bool awaitingSettingsReturn() const { return awaitingSettingsReturn_; }
    BroadcastStream<ReceiveGalleryExportNotice>& notices() { return notices_; }

    // Saves the record's transfer; true when the permission dialog should be shown.
    QCoro::Task<bool> retryRecord(core2host_entity::ReceiveRecord record);
    QCoro::Task<void> refresh();
    QCoro::Task<void> openPermissionSettings(std::function<QCoro::Task<void>()> retry);

    void didChangeAppLifecycleState(AppLifecycleState state) override;

signals:
    void changed();

private:
    void setSaving(const QString& transferId, bool saving);
    QCoro::Task<void> recheckAfterSettings(std::function<QCoro::Task<void>()> retry);
    static QString signature(const QList<ReceiveGalleryExportItem>& items, const QString& transferId);

    std::unique_ptr<ReceiveGalleryExportRepository> repository_;
    ReceiveRecordManifestLoader loader_;
    GalleryWritePermission permission_;
    PhotoLibrary* library_;
    std::unique_ptr<ReceiveAutoGallerySaveService> service_;
    QList<ReceiveGalleryExportItem> items_;
    bool isSaving_ = false;
    std::set<QString> savingTransferIds_;
    std::map<QString, ReceiveGalleryExportTransferNotifier*> notifiers_;
    bool awaitingSettingsReturn_ = false;
    std::function<QCoro::Task<void>()> settingsRetry_;
    BroadcastStream<ReceiveGalleryExportNotice> notices_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
