#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QFuture>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "files/preview_data.h"

namespace pelu {

class PersistedStateStore;

enum class ReceiveGalleryExportStatus {
    pending,
    blockedByPermission,
    failed,
    missing,
    saved,
    savedDynamic,
    savedStaticFallback,
    unknown
};

QString receiveGalleryExportStatusName(ReceiveGalleryExportStatus status);
std::optional<ReceiveGalleryExportStatus> receiveGalleryExportStatusFromName(const QString& name);
bool isSavedGalleryExportStatus(ReceiveGalleryExportStatus status);

// One received media file and how its export went.
struct ReceiveGalleryExportItem {
    QString transferId;
    QString fileId;
    QString localPath;
    QString fileName;
    PreviewEntryKind kind = PreviewEntryKind::file;
    bool isLivePhoto = false;
    std::optional<QString> pairedVideoPath;
    ReceiveGalleryExportStatus status = ReceiveGalleryExportStatus::pending;
    int64_t updatedAt = 0;
    std::optional<QString> error;

    QString recordKey() const { return transferId + QLatin1Char(':') + fileId; }
    bool isSaved() const { return isSavedGalleryExportStatus(status); }

    nlohmann::ordered_json toJson() const;
    // None for a value that cannot be used.
    static std::optional<ReceiveGalleryExportItem> fromJson(const nlohmann::ordered_json& value);

    bool operator==(const ReceiveGalleryExportItem&) const = default;
};

struct ReceiveGalleryExportUpdate {
    QString transferId;
    QString fileId;
    ReceiveGalleryExportStatus status = ReceiveGalleryExportStatus::pending;
    std::optional<QString> error;
};

// Text values under keys. Operations throw when the store fails.
class GalleryExportPreferences {
public:
    virtual ~GalleryExportPreferences() = default;
    virtual QCoro::Task<std::optional<QString>> getString(QString key) = 0;
    virtual QCoro::Task<void> setString(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// Texts kept in the persisted-state store (the shared one when none is given).
class PersistedStatePreferences final : public GalleryExportPreferences {
public:
    explicit PersistedStatePreferences(std::shared_ptr<PersistedStateStore> store = nullptr);
    QCoro::Task<std::optional<QString>> getString(QString key) override;
    QCoro::Task<void> setString(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    PersistedStateStore& store() const;
    std::shared_ptr<PersistedStateStore> store_;
};

// The export records of received media, loaded once from the preferences and written back
// (trimmed to 2000 records, unsaved ones first) after every change. Writes run one after
// another in the order they were asked for.
class ReceiveGalleryExportRepository {
public:
    static constexpr const char* kItemsKey = "receive_gallery_export_items_v2";
    static constexpr const char* kLegacyKey = "receive_auto_gallery_saved_transfer_ids_v1";
    static constexpr int kMaxRecords = 2000;

    using Clock = std::function<int64_t()>;

    explicit ReceiveGalleryExportRepository(std::shared_ptr<GalleryExportPreferences> preferences, Clock clock = {});

    QCoro::Task<QList<ReceiveGalleryExportItem>> all();
    QCoro::Task<QList<ReceiveGalleryExportItem>> forTransfer(QString transferId);
    QCoro::Task<void> upsertPending(QString transferId, QList<PreviewEntry> entries);
    QCoro::Task<void> updateStatuses(QList<ReceiveGalleryExportUpdate> updates);

private:
    using ItemMap = std::vector<std::pair<QString, ReceiveGalleryExportItem>>;

    QCoro::Task<void> _load();
    QCoro::Task<void> _persist(ItemMap map);
    static ItemMap retained(ItemMap map);
    int64_t now() const;

    std::shared_ptr<GalleryExportPreferences> preferences_;
    Clock clock_;
    std::optional<ItemMap> items_;
    QFuture<void> writeChain_;
};

} // namespace pelu
