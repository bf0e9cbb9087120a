#pragma once

#include "bridge/app_error.h"
#include "core2host/entity/device.pb.h"
#include "core2host/entity/others.pb.h"
#include "core2host/ffi.pb.h"
#include "files/send_preview.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace pelu {

// One selected path as the send receives it.
struct TransferSelectedResource {
    QString path;
    bool isDirectory = false;
    friend bool operator==(const TransferSelectedResource&, const TransferSelectedResource&) = default;
};

struct TransferSendParams {
    QList<TransferSelectedResource> resources;
    std::optional<QString> targetDeviceId;
    std::optional<QString> targetDeviceName;
    std::optional<core2host_entity::DevicePlatform> targetPlatform;
};

enum class TransferSendFailureType {
    emptySelection,
    noDeviceSelected,
    directoryToMobileNotAllowed,
    sendingInProgress,
    ffiError,
    exception,
};

struct TransferSendResult {
    bool ok = false;
    std::optional<int> sentCount;
    std::optional<QString> deviceName;
    std::optional<TransferSendFailureType> failureType;
    std::optional<QString> message;

    static const TransferSendResult emptySelection;
    static const TransferSendResult noDeviceSelected;
    static const TransferSendResult directoryToMobileNotAllowed;
};

// One file handed to the item builder; the desktop fills only the path.
struct PickedMedia {
    QString path;
    std::optional<QString> displayName;
};

class TransferSendGateway {
public:
    virtual ~TransferSendGateway() = default;
    virtual QCoro::Task<Result<core2host::Response_SendFile>> sendFile(core2host::Request_SendFile request) = 0;
    virtual QCoro::Task<Result<core2host::EmptyResponse>>
    bindTransferPreview(core2host::Request_BindTransferPreview request) = 0;
};

// Over the core caller.
class FfiTransferSendGateway final : public TransferSendGateway {
public:
    QCoro::Task<Result<core2host::Response_SendFile>> sendFile(core2host::Request_SendFile request) override;
    QCoro::Task<Result<core2host::EmptyResponse>>
    bindTransferPreview(core2host::Request_BindTransferPreview request) override;
};

// The wait-send items of the selected files: media or plain files, covers for the first four media.
class WaitSendItemBuilder {
public:
    using CoverBuilder = std::function<QCoro::Task<std::optional<QByteArray>>(QString path)>;
    static constexpr int kMaxCovers = 4;
    // The copy prefix a platform media picker gives the files it copies.
    static constexpr char kPickerCopyPrefix[] = "image_picker_";

    explicit WaitSendItemBuilder(CoverBuilder covers = SendPreviewCacheHelper::buildThumbnailBytesForPath)
        : covers_(std::move(covers))
    {
    }

    // One item per input, in input order.
    QCoro::Task<QList<core2host_entity::WaitSendItem>> buildFileItems(QList<PickedMedia> inputs) const;
    // The path to send. The user's files are never renamed, so this is the path as given.
    static QString normalizePathForSend(const QString& path) { return path; }
    // The name a picked file should have: the last segment without the picker's copy prefix.
    static QString sanitizePickedFileName(const QString& path);

    // The MIME type known for the file name, or none.
    static std::optional<QString> _mimeTypeForName(const QString& path);
    static bool _isMediaPath(const QString& path, const std::optional<QString>& mimeType);
    static core2host_entity::WaitSendItem _buildWaitSendItem(const PickedMedia& input, const QString& path,
                                                             const std::optional<QString>& mimeType, bool isMedia,
                                                             const std::optional<QByteArray>& cover);
    static QString _baseName(const QString& path);

private:
    CoverBuilder covers_;
};

// Turns the selection into one SendFile request. Keeps no state of its own.
class TransferSendUseCase {
public:
    TransferSendUseCase(std::shared_ptr<TransferSendGateway> gateway,
                        WaitSendItemBuilder builder = WaitSendItemBuilder(),
                        TransferPreviewBackgroundBinder binder = TransferPreviewBackgroundBinder());

    // Never throws.
    QCoro::Task<TransferSendResult> execute(TransferSendParams params) const;

    static bool _isDirectoryToMobileBlocked(const TransferSendParams& params);
    static core2host_entity::DynamicPhotoDeliveryProfile
    deliveryProfileFor(std::optional<core2host_entity::DevicePlatform> platform);
    QCoro::Task<QList<core2host_entity::WaitSendItem>>
    _buildWaitSendItems(QList<TransferSelectedResource> resources) const;

private:
    std::shared_ptr<TransferSendGateway> gateway_;
    WaitSendItemBuilder builder_;
    TransferPreviewBackgroundBinder binder_;
};

} // namespace pelu
