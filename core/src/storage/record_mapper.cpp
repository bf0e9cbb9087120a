/*
 * Converts stored transfers into the messages the host reads, working only on what the caller
 * passes in. For a record the caller first cuts a sample with recordSample(), asks namedFileIds()
 * which files it names, loads those rows and hands all of it to sendRecord() or receiveRecord(),
 * which share fillRecord(). The detail functions each fill one item of a page. Throughout, the
 * local path of a received file is held back until the file is complete, and a file named as an
 * image or a video is treated as media.
 */
#include "record_mapper.h"

namespace pelu::core::record_mapper {
namespace {

using namespace core2host_entity;

// Both kinds of moving photo become one type for the host; a kind not listed here is shown as a
// plain image.
core2host::TransferMediaType mediaTypeOf(int kind)
{
    switch (kind) {
    case TRANSFER_MEDIA_KIND_VIDEO: return core2host::TRANSFER_MEDIA_TYPE_VIDEO;
    case TRANSFER_MEDIA_KIND_IOS_LIVE_PHOTO:
    case TRANSFER_MEDIA_KIND_ANDROID_MOTION_PHOTO: return core2host::TRANSFER_MEDIA_TYPE_DYNAMIC_PHOTO;
    default: return core2host::TRANSFER_MEDIA_TYPE_IMAGE;
    }
}

// A template because the send and the receive record are separate message types with the same
// setters. The sample is taken by value: it is patched here and then moved into the record.
template <typename Record>
void fillRecord(const TransferRow& row, TransferItemContext sample, const std::vector<FileRow>& named,
                const LiveProgress& live, Record* record)
{
    record->set_transferid(row.id);
    // Previews bound after the send, and the local paths of the files named.
    QHash<uint64_t, const FileRow*> byId;
    // Holds pointers into `named`, which must stay unchanged while the map is in use.
    for (const FileRow& f : named)
        byId.insert(f.fileId, &f);
    auto patch = [&byId](TransferItemFileNode* node) {
        // Null for a file that the caller did not load. Only a preview path that is set replaces
        // the one in the item tree, so an empty column doesn't wipe it.
        const FileRow* f = byId.value(node->fileid());
        if (f != nullptr && !f->previewPath.isEmpty())
            node->set_previewpath(f->previewPath.toStdString());
    };
    for (auto& node : *sample.mutable_transferitemnodelist()) {
        if (node.has_filenode())
            patch(node.mutable_filenode());
        // A media item keeps its files one level down, in its resources, so each of those is
        // patched too.
        if (node.has_mediabundle())
            for (auto& r : *node.mutable_mediabundle()->mutable_resources())
                if (r.has_filenode())
                    patch(r.mutable_filenode());
    }
    *record->mutable_transferitemcontext() = std::move(sample);
    record->set_status(statusOf(row.status));

    // Live progress is taken whole in place of the stored figures; the row's own numbers serve
    // only when nothing is running.
    TransferringContext progress;
    if (live)
        progress = *live;
    else {
        progress.set_transferredsize(row.transferred);
        progress.set_totalsize(row.totalSize);
    }
    // The status decides which contexts are set, so the host finds only those that fit it. Paused
    // and failed records carry the progress as well, to show how far the transfer came.
    switch (row.status) {
    case TRANSFER_STATUS_PENDING:
        record->mutable_pendingcontext()->set_sendersendtimestamp(static_cast<uint64_t>(row.offeredMs));
        break;
    case TRANSFER_STATUS_TRANSFERRING: *record->mutable_transferringcontext() = progress; break;
    case TRANSFER_STATUS_PAUSED:
        // Paused by neither user (a lost link, a restart): no author.
        record->mutable_pausedcontext()->set_transferpausedreason(
            row.pausedBy.isEmpty() ? TRANSFER_PAUSED_REASON_UNKNOWN : TRANSFER_PAUSED_REASON_MANUAL);
        record->mutable_pausedcontext()->set_pausedby(row.pausedBy.toStdString());
        *record->mutable_transferringcontext() = progress;
        break;
    case TRANSFER_STATUS_COMPLETED: record->mutable_completedcontext()->set_totalsize(row.totalSize); break;
    case TRANSFER_STATUS_CANCELLED:
        // The column holds a plain number, so it is checked against the enum before the cast; one
        // the enum doesn't know becomes UNKNOWN.
        record->mutable_cancelledcontext()->set_transfercancelledreason(
            TransferCancelledReason_IsValid(row.reason) ? static_cast<TransferCancelledReason>(row.reason)
                                                        : TRANSFER_CANCELLED_REASON_UNKNOWN);
        break;
    case TRANSFER_STATUS_FAILED:
        // What arrived before the failure.
        *record->mutable_transferringcontext() = progress;
        record->mutable_failedcontext()->set_transferfailedreason(TransferFailedReason_IsValid(row.reason)
                                                                      ? static_cast<TransferFailedReason>(row.reason)
                                                                      : TRANSFER_FAILED_REASON_UNKNOWN);
        break;
    default: break;
    }
    // Counts come from the row, as the sample is cut short and would give too few.
    record->set_totalitemcount(row.totalItems);
    record->set_totalfilecount(row.totalFiles);
    record->set_totaldirectorycount(row.totalDirs);
    record->set_totalsize(row.totalSize);
    record->set_mediacount(row.mediaCount);
    record->set_filecount(row.fileCount);
    record->set_directorycount(row.dirCount);
}

} // namespace

TransferItemContext recordSample(const TransferRow& row)
{
    // A parsed copy of the row's item tree, private to this call, so the nodes chosen below can be
    // moved out of it.
    TransferItemContext context;
    context.ParseFromArray(row.itemContext.constData(), static_cast<int>(row.itemContext.size()));
    TransferItemContext sample;
    sample.set_protocolversion(context.protocolversion());
    sample.set_dynamicphotodeliveryprofile(context.dynamicphotodeliveryprofile());
    int media = 0;
    int files = 0;
    int dirs = 0;
    for (auto& node : *context.mutable_transferitemnodelist()) {
        // Ends the walk once all three groups are full, so a transfer with thousands of items
        // isn't read to its end. If one group stays short, the walk does go through every item.
        if (media == kRecordSampleMedia && files == kRecordSampleFiles && dirs == kRecordSampleDirs)
            break;
        // Points at the counter of the item's group; an item of another type leaves it null and is
        // skipped.
        int* taken = nullptr;
        switch (node.transferitemnodetype()) {
        case TRANSFER_ITEM_NODE_TYPE_MEDIA: taken = &media; break;
        case TRANSFER_ITEM_NODE_TYPE_DIRECTORY: taken = &dirs; break;
        case TRANSFER_ITEM_NODE_TYPE_FILE:
            taken = isImageOrVideoName(QString::fromStdString(node.filenode().filename())) ? &media : &files;
            break;
        default: break;
        }
        // A null `taken` also lands on the folder limit, which does no harm because the next test
        // looks for null before it reads the counter.
        const int limit = taken == &media ? kRecordSampleMedia
            : taken == &files             ? kRecordSampleFiles
                                          : kRecordSampleDirs;
        if (taken == nullptr || *taken == limit)
            continue;
        // With six photos, one text file and two folders this keeps the first four photos, the
        // text file and both folders: seven items, still in the tree's order.
        ++*taken;
        *sample.add_transferitemnodelist() = std::move(node);
    }
    return sample;
}

std::vector<uint64_t> namedFileIds(const TransferItemContext& sample)
{
    std::vector<uint64_t> ids;
    for (const auto& node : sample.transferitemnodelist()) {
        if (node.has_filenode())
            ids.push_back(node.filenode().fileid());
        // An item without a media bundle yields protobuf's empty default here, so the loop simply
        // doesn't run. Folders add no ids: the files inside them are not part of a record.
        for (const auto& r : node.mediabundle().resources())
            ids.push_back(r.filenode().fileid());
    }
    return ids;
}

TransferStatus statusOf(int status)
{
    // The stored number is cast only when the enum has it.
    return TransferStatus_IsValid(status) ? static_cast<TransferStatus>(status) : TRANSFER_STATUS_UNKNOWN;
}

SendRecord sendRecord(const TransferRow& row, TransferItemContext sample, const std::vector<FileRow>& named,
                      const LiveProgress& live)
{
    SendRecord record;
    fillRecord(row, std::move(sample), named, live, &record);
    // From the sending side the peer is the receiver; receiveRecord() sets it as the sender.
    record.set_receiverdeviceid(row.peerId.toStdString());
    // The local paths of the files the record names; the others are paged with their items.
    for (const FileRow& f : named) {
        SenderFileInfo info;
        info.set_fileid(f.fileId);
        info.set_localfilepath(f.localPath.toStdString());
        (*record.mutable_senderfilecontext()->mutable_fileinfomap())[f.fileId] = info;
    }
    record.set_senderdeleteflag(row.deleted ? SENDER_DELETE_FLAG_DELETED : SENDER_DELETE_FLAG_NOT_DELETED);
    return record;
}

ReceiveRecord receiveRecord(const TransferRow& row, TransferItemContext sample, const std::vector<FileRow>& named,
                            const LiveProgress& live)
{
    ReceiveRecord record;
    fillRecord(row, std::move(sample), named, live, &record);
    record.set_senderdeviceid(row.peerId.toStdString());
    for (const FileRow& f : named) {
        // An unfinished file gets no entry at all, so the host isn't given a path to something
        // that is only partly there.
        if (!f.completed)
            continue;
        ReceiverFileInfo info;
        info.set_fileid(f.fileId);
        info.set_localfilepath(f.localPath.toStdString());
        (*record.mutable_receiverfilecontext()->mutable_fileinfomap())[f.fileId] = info;
    }
    record.set_receiverdeleteflag(row.deleted ? RECEIVER_DELETE_FLAG_DELETED : RECEIVER_DELETE_FLAG_NOT_DELETED);
    return record;
}

void folderDetail(const QString& path, const QString& localPath, const FolderSums& sums,
                  core2host::TransferItemDetail* d)
{
    d->set_nodetype(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    d->set_name(nameOf(path).toStdString());
    d->set_relativepath(path.toStdString());
    d->set_size(sums.size);
    d->set_directoryfilecount(sums.files);
    // Given even while files below are missing, unlike a received file's path.
    d->set_localpath(localPath.toStdString());
    // A folder with no files below it has nothing incomplete and so counts as complete.
    d->set_transfercompleted(sums.incomplete == 0);
}

void fileDetail(const FileRow& f, bool receiving, core2host::TransferItemDetail* d)
{
    d->set_nodetype(TRANSFER_ITEM_NODE_TYPE_FILE);
    d->set_fileid(f.fileId);
    d->set_name(nameOf(f.path).toStdString());
    d->set_size(f.size);
    d->set_relativepath(f.path.toStdString());
    // When sending, the path is the user's own source file and can be shown at once, whatever the
    // progress.
    if (!receiving || f.completed)
        d->set_localpath(f.localPath.toStdString());
    d->set_previewpath(f.previewPath.toStdString());
    d->set_transfercompleted(f.completed);
    // A file named as an image or a video is shown and opened as media.
    if (isImageOrVideoName(f.path))
        d->set_mediatype(isVideoName(f.path) ? core2host::TRANSFER_MEDIA_TYPE_VIDEO
                                             : core2host::TRANSFER_MEDIA_TYPE_IMAGE);
}

void mediaDetail(const TransferMediaBundle& bundle, const QHash<uint64_t, FileRow>& top, bool receiving,
                 core2host::TransferItemDetail* d)
{
    d->set_nodetype(TRANSFER_ITEM_NODE_TYPE_MEDIA);
    d->set_name(bundle.displayname());
    d->set_mediatype(mediaTypeOf(bundle.mediakind()));
    d->set_mediaid(bundle.mediaid());
    d->set_sourcemediakind(bundle.mediakind());
    uint64_t size = 0;
    bool complete = true;
    const FileRow* primary = nullptr;
    for (const auto& r : bundle.resources()) {
        // `top` holds the transfer's top-level files by id. A resource without a row is replaced
        // by an empty FileRow, so it still appears in the lists below.
        const auto it = top.constFind(r.filenode().fileid());
        const FileRow f = it != top.cend() ? *it : FileRow{};
        // Sizes come from the bundle, not from the rows, so the sum holds even when a row is
        // missing. A 3 MB image with a 5 MB video gives 8 MB, complete only when both files are.
        size += r.filenode().filesize();
        complete = complete && f.completed;
        d->add_resourcefileids(r.filenode().fileid());
        auto* res = d->add_mediaresources();
        res->set_fileid(r.filenode().fileid());
        res->set_role(r.role());
        res->set_mimetype(r.mimetype());
        if (!receiving || f.completed)
            res->set_localpath(f.localPath.toStdString());
        // The first primary resource that has a row wins. The pointer goes to the entry in `top`,
        // as `f` is a copy that ends with this pass of the loop.
        if (!primary && isPrimaryRole(r.role()) && it != top.cend())
            primary = &*it;
    }
    d->set_size(size);
    d->set_transfercompleted(complete);
    // Without a primary resource the item has no file id, path or preview of its own, only its
    // resource list.
    if (primary) {
        d->set_fileid(primary->fileId);
        d->set_relativepath(primary->path.toStdString());
        if (!receiving || primary->completed)
            d->set_localpath(primary->localPath.toStdString());
        d->set_previewpath(primary->previewPath.toStdString());
    }
}

} // namespace pelu::core::record_mapper
