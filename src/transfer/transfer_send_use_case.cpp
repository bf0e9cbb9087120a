/*
 * Turns a selection of files and folders into one send request, passes it to the core through a
 * gateway and reports the outcome as a value. The use case checks the selection and the target
 * first, then has the item builder describe the files and puts the folders back in their places.
 * Files pass through name-based type detection, cover creation and item assembly, tied together by
 * their index in the input. If the core's answer names preview targets, binding them goes on in
 * the background after the result has been returned, so that work holds its own copies of what it
 * needs.
 */
#include "transfer/transfer_send_use_case.h"

#include "bridge/ffi_caller.h"
#include "files/file_types.h"
#include "foundation/app_logger.h"
#include "foundation/exception_text.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"

#include <QElapsedTimer>
#include <QMimeDatabase>

#include <stdexcept>

namespace pelu {

namespace pb = core2host_entity;

// The empty braces are unset optionals: these results carry no count, device name or message, and
// the failure type alone tells the reason.
const TransferSendResult TransferSendResult::emptySelection{false, {}, {}, TransferSendFailureType::emptySelection, {}};
const TransferSendResult TransferSendResult::noDeviceSelected{
    false, {}, {}, TransferSendFailureType::noDeviceSelected, {}};
const TransferSendResult TransferSendResult::directoryToMobileNotAllowed{
    false, {}, {}, TransferSendFailureType::directoryToMobileNotAllowed, {}};

// Looks the caller up on each call instead of storing it, so the gateway has no state. The request
// is moved on, not copied.
QCoro::Task<Result<core2host::Response_SendFile>> FfiTransferSendGateway::sendFile(core2host::Request_SendFile request)
{
    co_return co_await FFICallerFactory::instance().caller().sendFile(std::move(request));
}

QCoro::Task<Result<core2host::EmptyResponse>>
FfiTransferSendGateway::bindTransferPreview(core2host::Request_BindTransferPreview request)
{
    co_return co_await FFICallerFactory::instance().caller().bindTransferPreview(std::move(request));
}

QString WaitSendItemBuilder::_baseName(const QString& path)
{
    // Accepts both separators, whichever comes last. For "C:\a/b.png" the cut is 4 and the rest is
    // "b.png". With no separator both searches give -1, so the whole string is returned; a path
    // ending in a separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString WaitSendItemBuilder::sanitizePickedFileName(const QString& path)
{
    const QString name = _baseName(path);
    const QLatin1String prefix(kPickerCopyPrefix);
    // The strict size comparison keeps a name that is nothing but the prefix, so stripping can't
    // produce an empty name. "IMAGE_PICKER_ab.jpg" becomes "ab.jpg", since case is ignored.
    if (name.size() > prefix.size() && name.startsWith(prefix, Qt::CaseInsensitive))
        return name.mid(prefix.size());
    return name;
}

std::optional<QString> WaitSendItemBuilder::_mimeTypeForName(const QString& path)
{
    static const QMimeDatabase database;
    // Matches on the name alone, so the file is not opened and need not exist.
    const QMimeType type = database.mimeTypeForFile(_baseName(path), QMimeDatabase::MatchExtension);
    // The database answers with its generic default type when it knows no better. That is turned
    // into "none", so callers can tell an unknown type from a real one.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name();
}

// Either source is enough: a file whose MIME type is unknown still counts as media if the
// extension helper recognises it.
bool WaitSendItemBuilder::_isMediaPath(const QString& path, const std::optional<QString>& mimeType)
{
    if (mimeType && (mimeType->startsWith(QLatin1String("image/")) || mimeType->startsWith(QLatin1String("video/"))))
        return true;
    return FileTypeToIcon::isImage(path) || FileTypeToIcon::isVideo(path);
}

pb::WaitSendItem WaitSendItemBuilder::_buildWaitSendItem(const PickedMedia& input, const QString& path,
                                                         const std::optional<QString>& mimeType, bool isMedia,
                                                         const std::optional<QByteArray>& cover)
{
    pb::WaitSendItem item;
    if (!isMedia) {
        item.set_itemtype(pb::WAIT_SEND_ITEM_TYPE_FILE);
        item.mutable_file()->set_absolutefilepath(path.toStdString());
    } else {
        // Video wins when the two sources disagree; whatever is not recognised as video is sent as
        // an image. The same flag sets both the media kind and the resource role below, which
        // keeps them consistent.
        const bool video = (mimeType && mimeType->startsWith(QLatin1String("video/"))) || FileTypeToIcon::isVideo(path);
        item.set_itemtype(pb::WAIT_SEND_ITEM_TYPE_MEDIA);
        pb::WaitSendMedia* media = item.mutable_media();
        media->set_mediakind(video ? pb::TRANSFER_MEDIA_KIND_VIDEO : pb::TRANSFER_MEDIA_KIND_IMAGE);
        // Uses the base name when the input has no display name, which is the case for all items
        // that come from the send use case.
        media->set_displayname(input.displayName.value_or(_baseName(path)).toStdString());
        pb::WaitSendMediaResource* resource = media->add_resources();
        resource->set_absolutefilepath(path.toStdString());
        resource->set_role(video ? pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO
                                 : pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
        resource->set_mimetype(mimeType.value_or(QString()).toStdString());
    }
    // Without a cover the field stays unset. The builder passes covers for media only, though this
    // function doesn't check that.
    if (cover)
        item.set_cardpreviewbytes(cover->constData(), static_cast<size_t>(cover->size()));
    return item;
}

// Works in three passes: classify each input, gather covers, assemble items. The path, MIME and
// media lists grow together, so one index addresses the same input in all of them.
QCoro::Task<QList<pb::WaitSendItem>> WaitSendItemBuilder::buildFileItems(QList<PickedMedia> inputs) const
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const qsizetype count = inputs.size();
    QStringList paths;
    QList<std::optional<QString>> mimeTypes;
    QList<bool> isMedia;
    paths.reserve(count);
    mimeTypes.reserve(count);
    isMedia.reserve(count);
    int mediaCount = 0;
    QList<qsizetype> coverPositions;
    for (const PickedMedia& input : inputs) {
        const QString path = normalizePathForSend(input.path);
        const std::optional<QString> mime = _mimeTypeForName(path);
        const bool media = _isMediaPath(path, mime);
        // Records the index this input is about to get, so it must run before the path is
        // appended. For a.txt, b.jpg, c.png the positions become 1 and 2.
        if (media && coverPositions.size() < kMaxCovers)
            coverPositions << paths.size();
        mediaCount += media ? 1 : 0;
        paths << path;
        mimeTypes << mime;
        isMedia << media;
    }

    // The cover tasks start at once and run side by side; they are awaited in order.
    QList<std::optional<QByteArray>> covers(count);
    std::vector<QCoro::Task<std::optional<QByteArray>>> running;
    for (qsizetype position : coverPositions)
        running.push_back(covers_(paths[position]));
    int coversKept = 0;
    for (size_t i = 0; i < running.size(); ++i) {
        const QString& path = paths[coverPositions[static_cast<qsizetype>(i)]];
        // The try sits inside the loop so that one failed cover costs only that cover: it is
        // logged, and the item is still sent without it.
        try {
            std::optional<QByteArray> bytes = co_await std::move(running[i]);
            // An empty byte array is treated like no cover, so the item's preview field is left
            // unset.
            if (bytes && !bytes->isEmpty()) {
                covers[coverPositions[static_cast<qsizetype>(i)]] = std::move(bytes);
                ++coversKept;
            }
        } catch (...) {
            AppLogger::instance().warn(QStringLiteral("[WaitSendItemBuilder] cover thumbnail failed, path=") + path +
                                       QStringLiteral(", err=") + exceptionText(std::current_exception()));
        }
    }

    QList<pb::WaitSendItem> items;
    items.reserve(count);
    // The cover entry is empty for plain files, for media past the cover limit and for covers that
    // failed.
    for (qsizetype i = 0; i < count; ++i)
        items << _buildWaitSendItem(inputs[i], paths[i], mimeTypes[i], isMedia[i], covers[i]);
    AppLogger::instance().info(QStringLiteral("[WaitSendItemBuilder] manifest built, items=") + QString::number(count) +
                               QStringLiteral(", media=") + QString::number(mediaCount) + QStringLiteral(", covers=") +
                               QString::number(coversKept) + QStringLiteral(", durationMs=") +
                               QString::number(stopwatch.elapsed()));
    co_return items;
}

TransferSendUseCase::TransferSendUseCase(std::shared_ptr<TransferSendGateway> gateway, WaitSendItemBuilder builder,
                                         TransferPreviewBackgroundBinder binder)
    : gateway_(std::move(gateway)), builder_(std::move(builder)), binder_(std::move(binder))
{
}

static bool isMobile(std::optional<pb::DevicePlatform> platform)
{
    // An unset platform equals neither value, so an unknown target counts as not mobile.
    return platform == pb::PLATFORM_ANDROID || platform == pb::PLATFORM_IOS;
}

// A single folder blocks the whole send to a mobile target; the files beside it are not sent on
// their own.
bool TransferSendUseCase::_isDirectoryToMobileBlocked(const TransferSendParams& params)
{
    if (!isMobile(params.targetPlatform))
        return false;
    return std::any_of(params.resources.begin(), params.resources.end(),
                       [](const TransferSelectedResource& r) { return r.isDirectory; });
}

// Desktop and unknown targets both get the static-only profile.
pb::DynamicPhotoDeliveryProfile TransferSendUseCase::deliveryProfileFor(std::optional<pb::DevicePlatform> platform)
{
    return isMobile(platform) ? pb::DYNAMIC_PHOTO_DELIVERY_PROFILE_ORIGINAL_BUNDLE
                              : pb::DYNAMIC_PHOTO_DELIVERY_PROFILE_STATIC_ONLY;
}

QCoro::Task<QList<pb::WaitSendItem>>
TransferSendUseCase::_buildWaitSendItems(QList<TransferSelectedResource> resources) const
{
    QList<PickedMedia> files;
    for (const TransferSelectedResource& resource : resources) {
        if (!resource.isDirectory)
            files << PickedMedia{resource.path, std::nullopt};
    }
    const QList<pb::WaitSendItem> fileItems = co_await builder_.buildFileItems(std::move(files));
    QList<pb::WaitSendItem> items;
    items.reserve(resources.size());
    qsizetype nextFile = 0;
    for (const TransferSelectedResource& resource : resources) {
        if (resource.isDirectory) {
            pb::WaitSendItem item;
            item.set_itemtype(pb::WAIT_SEND_ITEM_TYPE_DIRECTORY);
            item.mutable_directory()->set_absolutedirectorypath(resource.path.toStdString());
            items << std::move(item);
        } else {
            // Relies on the builder returning exactly one item per file, in order; a dropped item
            // would shift the later ones and run past the end.
            items << fileItems[nextFile++];
        }
    }
    co_return items;
}

QCoro::Task<TransferSendResult> TransferSendUseCase::execute(TransferSendParams params) const
{
    // The checks run before any file work, and the first that fails decides the result. An empty
    // device id is treated like a missing one.
    if (params.resources.isEmpty())
        co_return TransferSendResult::emptySelection;
    if (!params.targetDeviceId || params.targetDeviceId->isEmpty())
        co_return TransferSendResult::noDeviceSelected;
    if (_isDirectoryToMobileBlocked(params))
        co_return TransferSendResult::directoryToMobileNotAllowed;
    try {
        core2host::Request_SendFile request;
        // The resources are passed as a copy because their count is still needed for the result.
        for (pb::WaitSendItem& item : co_await _buildWaitSendItems(params.resources))
            *request.add_waitsenditems() = std::move(item);
        request.set_destdeviceid(params.targetDeviceId->toStdString());
        request.set_dynamicphotodeliveryprofile(deliveryProfileFor(params.targetPlatform));
        request.set_protocolversion(2);
        const Result<core2host::Response_SendFile> answer = co_await gateway_->sendFile(std::move(request));
        // An error reported by the core keeps its own message and failure type, apart from
        // exceptions, which are caught at the end.
        if (!answer.second.isOk()) {
            co_return TransferSendResult{false, std::nullopt, std::nullopt, TransferSendFailureType::ffiError,
                                         answer.second.message};
        }
        if (answer.first && answer.first->previewtargets_size() > 0) {
            const uint64_t transferId = answer.first->transferid();
            // Copied out of the answer, which is destroyed when this coroutine ends while the
            // binding may still be running.
            QList<core2host::TransferPreviewTarget> targets(answer.first->previewtargets().begin(),
                                                            answer.first->previewtargets().end());
            // A local copy lets the lambda share ownership of the gateway instead of capturing
            // this use case, which may be gone by then.
            std::shared_ptr<TransferSendGateway> gateway = gateway_;
            auto bind = [gateway, transferId](const core2host::TransferPreviewTarget& target,
                                              QString previewPath) -> QCoro::Task<void> {
                core2host::Request_BindTransferPreview bindRequest;
                bindRequest.set_transferid(transferId);
                bindRequest.set_fileid(target.fileid());
                bindRequest.set_previewpath(previewPath.toStdString());
                const Result<core2host::EmptyResponse> bound = co_await gateway->bindTransferPreview(bindRequest);
                // Turns an error result into an exception, the only way this void task can report
                // failure to whoever awaits it.
                if (!bound.second.isOk()) {
                    throw std::runtime_error(
                        bound.second.message.value_or(QStringLiteral("bind preview failed")).toStdString());
                }
            };
            // The binding outlives this call, so it runs on its own copy of the binder.
            auto binder = std::make_shared<const TransferPreviewBackgroundBinder>(binder_);
            // The lambda captures nothing and takes everything by value: parameters live in the
            // coroutine's frame, whereas captures would die with the temporary lambda at the end
            // of this statement.
            startUnawaited(
                [](std::shared_ptr<const TransferPreviewBackgroundBinder> owner,
                   TransferPreviewBackgroundBinder::BindFunction bindOne,
                   QList<core2host::TransferPreviewTarget> all) -> QCoro::Task<void> {
                    co_await owner->buildAndBind(std::move(bindOne), std::move(all));
                }(binder, bind, std::move(targets)),
                QStringLiteral("TransferPreviewBackgroundBinder.buildAndBind"));
        }
        // Returned without waiting for the preview binding, whose failure therefore can't change
        // it. The count is of selected entries, so a folder counts as one whatever it contains.
        co_return TransferSendResult{true, static_cast<int>(params.resources.size()),
                                     params.targetDeviceName.value_or(t().desktopTransfer().targetDeviceFallback()),
                                     std::nullopt, std::nullopt};
    } catch (...) {
        // Reached by exceptions from building the items, sending, or starting the binding.
        co_return TransferSendResult{false, std::nullopt, std::nullopt, TransferSendFailureType::exception,
                                     exceptionText(std::current_exception())};
    }
}

} // namespace pelu
