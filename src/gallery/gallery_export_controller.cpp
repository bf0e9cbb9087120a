/*
 * Saves the media of received transfers to the photo library and tracks the state of each file. A
 * retry pages in the transfer's media list, lets the service save what is still open and store the
 * outcomes, then reloads the items and signals the transfers that differ. One flag admits a single
 * retry at a time. Coroutines of the controller copy alive_ before they suspend and check it
 * afterwards, because the controller may be deleted in between. If permission was denied, a stored
 * retry can run after the user returns from the settings.
 */
#include "gallery/gallery_export_controller.h"

#include <algorithm>

#include "bridge/ffi_caller.h"
#include "core2host/ffi.pb.h"
#include "files/preview_actions.h"
#include "foundation/app_logger.h"
#include "foundation/exception_text.h"
#include "foundation/unawaited_task.h"

namespace pelu {

namespace pb = core2host_entity;

namespace {

// load() needs a resource with one of these roles in each media item; the first match receives the
// item's name, size and preview.
bool isPrimaryRole(pb::TransferMediaResourceRole role)
{
    return role == pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE ||
        role == pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO ||
        role == pb::TRANSFER_MEDIA_RESOURCE_ROLE_MOTION_PHOTO_CONTAINER;
}

pb::TransferMediaKind mediaKindOf(const core2host::TransferItemDetail& detail)
{
    // A known source kind wins. Otherwise the coarser media type decides, so an unknown kind with
    // type video becomes video, and an unlisted type stays unknown.
    if (detail.sourcemediakind() != pb::TRANSFER_MEDIA_KIND_UNKNOWN)
        return detail.sourcemediakind();
    switch (detail.mediatype()) {
    case core2host::TRANSFER_MEDIA_TYPE_IMAGE: return pb::TRANSFER_MEDIA_KIND_IMAGE;
    case core2host::TRANSFER_MEDIA_TYPE_VIDEO: return pb::TRANSFER_MEDIA_KIND_VIDEO;
    case core2host::TRANSFER_MEDIA_TYPE_DYNAMIC_PHOTO: return pb::TRANSFER_MEDIA_KIND_ANDROID_MOTION_PHOTO;
    default: return pb::TRANSFER_MEDIA_KIND_UNKNOWN;
    }
}

QString lastSegment(const std::string& path)
{
    QString p = QString::fromStdString(path);
    // Unifies the separators so that Windows paths split too: C:\a\b.jpg gives b.jpg. A path that
    // ends in a separator gives an empty name.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.section(QLatin1Char('/'), -1);
}

void addLocalPath(pb::ReceiveRecord& record, uint64_t fileId, const std::string& localPath)
{
    // The map is keyed by file id, so a repeated id overwrites the earlier path, and the number of
    // entries can be lower than the number of files added. Empty paths are stored as well.
    pb::ReceiverFileInfo info;
    info.set_fileid(fileId);
    info.set_localfilepath(localPath);
    (*record.mutable_receiverfilecontext()->mutable_fileinfomap())[fileId] = info;
}

ReceiveGalleryExportStatus statusFor(GallerySaveOutcome outcome)
{
    switch (outcome) {
    case GallerySaveOutcome::savedImage:
    case GallerySaveOutcome::savedVideo: return ReceiveGalleryExportStatus::saved;
    case GallerySaveOutcome::savedDynamic: return ReceiveGalleryExportStatus::savedDynamic;
    case GallerySaveOutcome::savedStaticFallback: return ReceiveGalleryExportStatus::savedStaticFallback;
    case GallerySaveOutcome::missing: return ReceiveGalleryExportStatus::missing;
    case GallerySaveOutcome::permissionDenied: return ReceiveGalleryExportStatus::blockedByPermission;
    // Leaves the switch for the final return, which also takes any value not listed above.
    case GallerySaveOutcome::failed: break;
    }
    return ReceiveGalleryExportStatus::failed;
}

} // namespace

ReceiveRecordManifestLoader::ReceiveRecordManifestLoader(IFFICaller* caller) : caller_(caller) {}

IFFICaller& ReceiveRecordManifestLoader::caller() const
{
    // Without an injected caller the factory is asked at each use; nothing is cached here.
    return caller_ ? *caller_ : FFICallerFactory::instance().caller();
}

// Collects all pages first and then rebuilds a record from the details. Null means that a page
// failed or that paging stalled. An id that is not a number is requested as 0.
QCoro::Task<std::optional<pb::ReceiveRecord>> ReceiveRecordManifestLoader::load(QString transferId)
{
    const uint64_t id = transferId.toULongLong();
    uint32_t offset = 0;
    uint32_t declared = 0;
    std::vector<core2host::TransferItemDetail> details;
    for (;;) {
        core2host::Request_PageTransferItems request;
        request.set_transferid(id);
        request.set_category(core2host::TRANSFER_CONTENT_CATEGORY_MEDIA);
        request.set_offset(offset);
        request.set_pagesize(kPageSize);
        const Result<core2host::Response_PageTransferItems> answer = co_await caller().pageTransferItems(request);
        if (!answer.second.isOk() || !answer.first)
            co_return std::nullopt;
        const core2host::Response_PageTransferItems& page = *answer.first;
        // Keeps the highest count that a page reported, so a later page with a lower count or none
        // does not reduce it.
        declared = std::max(declared, page.mediacount());
        // Copies the items, because the answer they belong to ends with this turn of the loop.
        details.insert(details.end(), page.items().begin(), page.items().end());
        if (!page.hasmore())
            break;
        // A page that does not move on would be asked for again and again.
        if (page.nextoffset() <= offset) {
            logger().warn(QStringLiteral("[ReceiveRecordManifestLoader] paging does not advance, transferId=") +
                          transferId + QStringLiteral(", nextOffset=") + QString::number(page.nextoffset()));
            // Gives up rather than return the pages read so far, so that a cut-off list is not
            // taken for the whole transfer.
            co_return std::nullopt;
        }
        offset = page.nextoffset();
    }

    pb::ReceiveRecord record;
    record.set_transferid(id);
    record.set_mediacount(declared);
    // The call alone creates the sub-message, so it is present even when no file follows.
    record.mutable_receiverfilecontext();
    auto* nodes = record.mutable_transferitemcontext()->mutable_transferitemnodelist();
    for (const core2host::TransferItemDetail& detail : details) {
        // A plain file carries its name, size, preview and path directly in the detail, so it
        // needs no resource list.
        if (detail.nodetype() == pb::TRANSFER_ITEM_NODE_TYPE_FILE) {
            pb::TransferItemNode* node = nodes->Add();
            node->set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_FILE);
            pb::TransferItemFileNode* file = node->mutable_filenode();
            file->set_fileid(detail.fileid());
            file->set_filename(detail.name());
            file->set_filesize(detail.size());
            file->set_previewassetid(detail.previewassetid());
            file->set_previewpath(detail.previewpath());
            addLocalPath(record, detail.fileid(), detail.localpath());
            continue;
        }
        const auto primary = std::find_if(detail.mediaresources().begin(), detail.mediaresources().end(),
                                          [](const auto& r) { return isPrimaryRole(r.role()); });
        // The detail's name, size and preview are copied onto the primary file, so a media item
        // without one cannot be built. Skipped items make the parsed count in the final log lower
        // than the declared one.
        if (detail.nodetype() != pb::TRANSFER_ITEM_NODE_TYPE_MEDIA || primary == detail.mediaresources().end()) {
            logger().warn(QStringLiteral("[ReceiveRecordManifestLoader] skip invalid media detail, transferId=") +
                          transferId + QStringLiteral(", nodeType=") +
                          QString::fromStdString(pb::TransferItemNodeType_Name(detail.nodetype())) +
                          QStringLiteral(", fileId=") + QString::number(detail.fileid()) +
                          QStringLiteral(", mediaId=") + QString::number(detail.mediaid()));
            continue;
        }
        pb::TransferItemNode* node = nodes->Add();
        node->set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_MEDIA);
        pb::TransferMediaBundle* bundle = node->mutable_mediabundle();
        bundle->set_mediaid(detail.mediaid());
        bundle->set_mediakind(mediaKindOf(detail));
        bundle->set_displayname(detail.name());
        // Iterates by iterator so that the position can be compared with primary: a second
        // resource with a primary role is still treated as a secondary file.
        for (auto r = detail.mediaresources().begin(); r != detail.mediaresources().end(); ++r) {
            pb::TransferMediaResource* resource = bundle->add_resources();
            resource->set_role(r->role());
            resource->set_mimetype(r->mimetype());
            pb::TransferItemFileNode* file = resource->mutable_filenode();
            file->set_fileid(r->fileid());
            if (r == primary) {
                file->set_filename(detail.name());
                file->set_filesize(detail.size());
                file->set_previewassetid(detail.previewassetid());
                file->set_previewpath(detail.previewpath());
            } else {
                // The detail's name and size belong to the primary file. The others are named
                // after their local path, or left unnamed without one, and their size is set to 0.
                file->set_filename(r->localpath().empty() ? std::string() : lastSegment(r->localpath()).toStdString());
                file->set_filesize(0);
            }
            addLocalPath(record, r->fileid(), r->localpath());
        }
    }
    logger().info(QStringLiteral("[ReceiveRecordManifestLoader] media manifest loaded, transferId=") + transferId +
                  QStringLiteral(", declaredMediaCount=") + QString::number(declared) +
                  QStringLiteral(", parsedMediaCount=") + QString::number(nodes->size()) +
                  QStringLiteral(", localResourceCount=") +
                  QString::number(record.receiverfilecontext().fileinfomap_size()));
    co_return record;
}

ReceiveAutoGallerySaveService::ReceiveAutoGallerySaveService(ReceiveGalleryExportRepository* repository,
                                                             std::shared_ptr<GalleryExportCoordinator> coordinator,
                                                             PreviewDataSource previewData)
    : repository_(repository), coordinator_(std::move(coordinator)), previewData_(std::move(previewData))
{
    // Callers may leave the preview source empty; the helper's reading of the record is then used.
    if (!previewData_)
        previewData_ = [](const pb::ReceiveRecord& record) { return ReceiveRecordHelper::getPreviewData(record); };
}

// Takes the record by value, so that it lives in this frame while saveRecordOrThrow, which holds
// only references, is suspended. An exception is logged and becomes null, which callers cannot
// tell from having nothing to save.
QCoro::Task<std::optional<GallerySaveResult>> ReceiveAutoGallerySaveService::_saveRecord(pb::ReceiveRecord record)
{
    const QString id = QString::number(record.transferid());
    std::optional<GallerySaveResult> result;
    try {
        result = co_await saveRecordOrThrow(record, id);
    } catch (...) {
        logger().error(QStringLiteral("[ReceiveAutoGallerySave] auto save failed, transferId=") + id,
                       exceptionText(std::current_exception()));
        co_return std::nullopt;
    }
    co_return result;
}

// Null means that no save was attempted: there was no media, everything was saved already, or no
// file was eligible. Both references must stay valid across the suspensions.
QCoro::Task<std::optional<GallerySaveResult>>
ReceiveAutoGallerySaveService::saveRecordOrThrow(const pb::ReceiveRecord& record, const QString& id)
{
    const PreviewDataPtr data = previewData_(record);
    const QList<PreviewEntry> media = data ? data->mediaEntries() : QList<PreviewEntry>{};
    if (media.isEmpty()) {
        // A declared count of 0 is an ordinary transfer without media and passes silently. A count
        // of 3, or none at all, with no parsed media points to a bad manifest and is logged.
        if (record.has_mediacount() && record.mediacount() == 0)
            co_return std::nullopt;
        logger().warn(QStringLiteral("[ReceiveAutoGallerySave] media manifest invalid, transferId=") + id +
                      QStringLiteral(", declaredMediaCount=") +
                      (record.has_mediacount() ? QString::number(record.mediacount()) : QStringLiteral("unknown")) +
                      QStringLiteral(", parsedMediaCount=0"));
        co_return std::nullopt;
    }
    const QList<ReceiveGalleryExportItem> before = co_await repository_->forTransfer(id);
    // std::all_of is true for an empty list, so without the first test a transfer with no stored
    // items would count as saved.
    if (!before.isEmpty() && std::all_of(before.begin(), before.end(), [](const auto& i) { return i.isSaved(); }))
        co_return std::nullopt;

    co_await repository_->upsertPending(id, media);
    // Read again after the upsert, because the filter below goes by the stored status and has to
    // see the entries just added.
    const QList<ReceiveGalleryExportItem> records = co_await repository_->forTransfer(id);
    QList<PreviewEntry> candidates;
    for (const PreviewEntry& entry : media) {
        const QString fileId = QString::number(entry.fileId);
        const bool wanted = std::any_of(records.begin(), records.end(), [&](const ReceiveGalleryExportItem& i) {
            // Of three files stored as saved, failed and missing, only the failed one is tried
            // again. An entry with no stored item is left out too.
            return i.fileId == fileId && !i.isSaved() && i.status != ReceiveGalleryExportStatus::missing;
        });
        if (wanted)
            candidates.append(entry);
    }
    if (candidates.isEmpty())
        co_return std::nullopt;

    GallerySaveResult result = co_await coordinator_->save(candidates);
    QList<ReceiveGalleryExportUpdate> updates;
    // Outcomes are stored before the permission check below, so files blocked by permission are
    // recorded as such and remain eligible for the next attempt.
    for (const GallerySaveItemResult& item : result.items)
        updates.append({id, QString::number(item.entry.fileId), statusFor(item.outcome), item.error});
    co_await repository_->updateStatuses(updates);

    if (result.permissionDenied()) {
        logger().warn(QStringLiteral("[ReceiveAutoGallerySave] permission denied, transferId=") + id);
        // Returns the result, not null, so that retryRecord can see the denial and report it.
        co_return result;
    }
    if (result.attemptedTotal() > 0)
        logger().info(QStringLiteral("[ReceiveAutoGallerySave] auto save finished, transferId=") + id +
                      QStringLiteral(", image=") + QString::number(result.savedImageCount()) +
                      QStringLiteral(", video=") + QString::number(result.savedVideoCount()) +
                      QStringLiteral(", dynamicStandardSaved=") + QString::number(result.savedDynamicCount()) +
                      QStringLiteral(", staticFallbackSaved=") + QString::number(result.savedStaticFallbackCount()) +
                      QStringLiteral(", failed=") + QString::number(result.failedCount()));
    co_return result;
}

ReceiveGalleryExportController::ReceiveGalleryExportController(Dependencies deps)
    : repository_(std::make_unique<ReceiveGalleryExportRepository>(
          deps.preferences ? deps.preferences : std::make_shared<PersistedStatePreferences>(), deps.clock)),
      loader_(deps.caller), permission_(deps.library), library_(deps.library ? deps.library : &PhotoLibrary::platform())
{
    // The lambda keeps a plain pointer to the permission_ member, and the service gets one to the
    // repository. Both members have to outlive their use by the service and its coordinator.
    GalleryWritePermission* permission = &permission_;
    auto coordinator = std::make_shared<GalleryExportCoordinator>(
        [permission] { return permission->requestIfNeeded(); },
        deps.actions ? *deps.actions : GalleryWriteActions::photoLibrary(library_));
    service_ = std::make_unique<ReceiveAutoGallerySaveService>(repository_.get(), std::move(coordinator),
                                                               std::move(deps.previewData));
}

// Suspended coroutines hold their own share of the flag, so they can still read it after the
// controller is gone and stop before touching a member.
ReceiveGalleryExportController::~ReceiveGalleryExportController()
{
    *alive_ = false;
    // The map owns its notifiers, so pointers from listenableForTransfer() end with the
    // controller.
    for (auto& [id, notifier] : notifiers_)
        delete notifier;
}

ReceiveGalleryExportController& ReceiveGalleryExportController::instance()
{
    // Lives for the rest of the run.
    static auto* controller = new ReceiveGalleryExportController(Dependencies{});
    return *controller;
}

ReceiveGalleryExportTransferNotifier* ReceiveGalleryExportController::listenableForTransfer(const QString& transferId)
{
    // The lookup inserts a null entry for a new id, and the reference lets the next step fill it
    // in place. Later calls for that id return the same notifier.
    auto& notifier = notifiers_[transferId];
    if (!notifier)
        notifier = new ReceiveGalleryExportTransferNotifier;
    return notifier;
}

QList<ReceiveGalleryExportItem> ReceiveGalleryExportController::itemsForTransfer(const QString& transferId) const
{
    QList<ReceiveGalleryExportItem> out;
    // Searches the list that refresh() last put in place; changes in the repository appear here
    // only after another refresh.
    for (const ReceiveGalleryExportItem& item : items_)
        if (item.transferId == transferId)
            out.append(item);
    return out;
}

bool ReceiveGalleryExportController::isSavingTransfer(const QString& transferId) const
{
    return savingTransferIds_.contains(transferId);
}

bool ReceiveGalleryExportController::isItemSaved(const QString& transferId, const QString& fileId) const
{
    return std::any_of(items_.begin(), items_.end(), [&](const ReceiveGalleryExportItem& item) {
        return item.transferId == transferId && item.fileId == fileId && item.isSaved();
    });
}

// Keeps the overall flag and the set of transfer ids in step. Each has its own signal, sent only
// on a real change: changed() for the flag, the transfer's notifier for the set.
void ReceiveGalleryExportController::setSaving(const QString& transferId, bool saving)
{
    const bool savingChanged = isSaving_ != saving;
    isSaving_ = saving;
    if (savingChanged)
        emit changed();
    const bool setChanged =
        saving ? savingTransferIds_.insert(transferId).second : savingTransferIds_.erase(transferId) > 0;
    if (setChanged) {
        // Uses find rather than the index operator, so that no empty entry arises for a transfer
        // without a listener.
        if (const auto it = notifiers_.find(transferId); it != notifiers_.end())
            emit it->second->changed();
    }
}

// Takes only the id from the given record and loads the content afresh. True means that permission
// was denied. False covers a busy controller, a failed load, nothing to save and a finished save,
// which leaves a notice instead.
QCoro::Task<bool> ReceiveGalleryExportController::retryRecord(pb::ReceiveRecord record)
{
    // Nothing suspends between this check and setSaving(), so a second call during a running save
    // ends here.
    if (isSaving_)
        co_return false;
    const QString id = QString::number(record.transferid());
    // A local copy is needed, since the member itself disappears with the controller.
    const std::shared_ptr<bool> alive = alive_;
    setSaving(id, true);
    bool answer = false;
    try {
        const std::optional<pb::ReceiveRecord> loaded = co_await loader_.load(id);
        if (!*alive)
            co_return false;
        if (loaded) {
            const std::optional<GallerySaveResult> result = co_await service_->_saveRecord(*loaded);
            if (!*alive)
                co_return false;
            // Runs before the result is judged, so the items already show the new states when the
            // notice is added.
            co_await refresh();
            if (!*alive)
                co_return false;
            if (result && result->permissionDenied())
                answer = true;
            else if (result)
                notices_.add({result->savedTotal(), result->failedCount()});
        }
    } catch (...) {
        // Releases the flag on failure too; left set, it would turn away every later retry.
        if (*alive)
            setSaving(id, false);
        throw;
    }
    setSaving(id, false);
    co_return answer;
}

// Builds a text that is equal for two lists when the transfer's files, statuses and update times
// are equal. Sorting removes the order: files 7 and 9 give the same text whichever comes first. A
// transfer without items gives an empty string.
QString ReceiveGalleryExportController::signature(const QList<ReceiveGalleryExportItem>& items,
                                                  const QString& transferId)
{
    QStringList parts;
    for (const ReceiveGalleryExportItem& item : items)
        if (item.transferId == transferId)
            parts.append(item.fileId + QLatin1Char(':') + receiveGalleryExportStatusName(item.status) +
                         QLatin1Char(':') + QString::number(item.updatedAt));
    parts.sort();
    return parts.join(QLatin1Char('|'));
}

QCoro::Task<void> ReceiveGalleryExportController::refresh()
{
    const std::shared_ptr<bool> alive = alive_;
    QList<ReceiveGalleryExportItem> next = co_await repository_->all();
    if (!*alive)
        co_return;
    // The new list is in place before any signal goes out, so listeners that read back get current
    // items, while the old one is kept for comparison.
    const QList<ReceiveGalleryExportItem> previous = std::exchange(items_, std::move(next));
    // Ids come from both lists, so a transfer whose items have all gone is still compared and its
    // listener told.
    std::set<QString> ids;
    for (const ReceiveGalleryExportItem& item : previous)
        ids.insert(item.transferId);
    for (const ReceiveGalleryExportItem& item : items_)
        ids.insert(item.transferId);
    for (const QString& id : ids) {
        if (signature(previous, id) == signature(items_, id))
            continue;
        if (const auto it = notifiers_.find(id); it != notifiers_.end())
            emit it->second->changed();
    }
    // Sent after every completed reload, even if no transfer differs.
    emit changed();
}

QCoro::Task<void> ReceiveGalleryExportController::openPermissionSettings(std::function<QCoro::Task<void>()> retry)
{
    // Stored before the settings open, because the app may resume while this call is still
    // waiting. A newer call replaces the earlier retry.
    settingsRetry_ = std::move(retry);
    awaitingSettingsReturn_ = true;
    co_await library_->openSettings();
}

void ReceiveGalleryExportController::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state != AppLifecycleState::resumed || !awaitingSettingsReturn_)
        return;
    // Cleared before the retry starts, so another resume does not run it twice, and a retry that
    // opens the settings again can set it anew.
    awaitingSettingsReturn_ = false;
    std::function<QCoro::Task<void>()> retry = std::exchange(settingsRetry_, {});
    if (retry)
        startUnawaited(recheckAfterSettings(std::move(retry)), QStringLiteral("ReceiveGalleryExport"));
}

// Runs the retry only if permission is now granted; otherwise the retry is dropped. Taking it by
// value keeps the function alive while its task is suspended. Since nobody awaits this coroutine,
// exceptions are logged here.
QCoro::Task<void> ReceiveGalleryExportController::recheckAfterSettings(std::function<QCoro::Task<void>()> retry)
{
    const std::shared_ptr<bool> alive = alive_;
    try {
        const bool granted = co_await permission_.isGranted();
        if (!*alive || !granted)
            co_return;
        co_await retry();
    } catch (...) {
        logger().warn(QStringLiteral("[ReceiveGalleryExport] permission recheck failed after settings"),
                      exceptionText(std::current_exception()));
    }
}

} // namespace pelu
