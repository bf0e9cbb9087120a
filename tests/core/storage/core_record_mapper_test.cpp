// The host's records made from the store's rows: the context each status carries, live progress,
// previews and local paths of the top-level files, and the details of media items.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "record_mapper.h"

using namespace pelu::core;
using namespace core2host_entity;

namespace {

// Builds transfer and file rows in memory, passes them through record_mapper and reads the
// resulting messages, with no store or real files involved. A row from this helper has fixed
// amounts (offered at 1234, 40 of 100 bytes transferred), so the tests can tell which field a
// value came from. The status tests check which contexts a record carries, the later ones how file
// rows are joined to item nodes by file id. Several repeat a check for the sending side, where an
// incomplete file keeps its local path.
TransferRow rowOf(int status, int reason = 0)
{
    TransferRow row;
    row.id = 5;
    row.peerId = QStringLiteral("peer");
    row.status = status;
    row.reason = reason;
    // Set whatever the status, as are the time and sizes, so a context that the status does not
    // call for would show up in the comparison instead of being absent for lack of data.
    row.pausedBy = QStringLiteral("TRANSFER_PAUSED_BY_SENDER");
    row.offeredMs = 1234;
    row.totalSize = 100;
    row.transferred = 40;
    return row;
}

// status is the number stored in the row and shown is what the host sees; they part when the
// stored number is unknown.
struct StatusCase {
    const char* name;
    int status;
    int reason;
    TransferStatus shown;
    const char* contexts; // the contexts the record carries
};

// Joins the names of the contexts present in the order of the table below, not in the order they
// were set. A paused record gives "transferring+paused", and one without contexts an empty string,
// so an extra context fails a case just as a missing one does.
std::string contextsOf(const ReceiveRecord& r)
{
    std::string out;
    const std::pair<bool, const char*> all[] = {
        {r.has_pendingcontext(), "pending"},     {r.has_transferringcontext(), "transferring"},
        {r.has_pausedcontext(), "paused"},       {r.has_completedcontext(), "completed"},
        {r.has_cancelledcontext(), "cancelled"}, {r.has_failedcontext(), "failed"}};
    for (const auto& [present, name] : all)
        if (present)
            out += out.empty() ? name : std::string("+") + name;
    return out;
}

class RecordStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RecordStatus, CarriesTheContextOfItsStatus)
{
    const StatusCase& c = GetParam();
    // No item sample, no file rows and no live progress are passed, so the amounts checked below
    // come from the row alone.
    const ReceiveRecord record = record_mapper::receiveRecord(rowOf(c.status, c.reason), {}, {}, std::nullopt);
    EXPECT_EQ(record.status(), c.shown);
    EXPECT_EQ(contextsOf(record), c.contexts);
    // Chosen by the stored status. A running transfer and the unknown status fall to the default,
    // having been checked in full by the two comparisons above.
    switch (c.status) {
    case TRANSFER_STATUS_PENDING: EXPECT_EQ(record.pendingcontext().sendersendtimestamp(), 1234u); break;
    case TRANSFER_STATUS_PAUSED:
        EXPECT_EQ(record.pausedcontext().pausedby(), "TRANSFER_PAUSED_BY_SENDER");
        // A paused transfer has no live progress, so the 40 bytes stored in the row are shown.
        EXPECT_EQ(record.transferringcontext().transferredsize(), 40u);
        break;
    case TRANSFER_STATUS_COMPLETED: EXPECT_EQ(record.completedcontext().totalsize(), 100u); break;
    case TRANSFER_STATUS_CANCELLED:
        // A stored reason that the enum does not know must read as UNKNOWN: 999 does, while
        // RECEIVER_REJECTED passes through unchanged. Both sides are compared as int, since the
        // expected value may be a plain number.
        EXPECT_EQ(int(record.cancelledcontext().transfercancelledreason()),
                  TransferCancelledReason_IsValid(c.reason) ? c.reason : int(TRANSFER_CANCELLED_REASON_UNKNOWN));
        break;
    case TRANSFER_STATUS_FAILED:
        // The same rule for failures, checked against the enum of failure reasons.
        EXPECT_EQ(int(record.failedcontext().transferfailedreason()),
                  TransferFailedReason_IsValid(c.reason) ? c.reason : int(TRANSFER_FAILED_REASON_UNKNOWN));
        // The bytes that had arrived.
        EXPECT_EQ(record.transferringcontext().transferredsize(), 40u);
        break;
    default: break;
    }
}

TEST(Records, APauseByNeitherUserHasNoAuthor)
{
    TransferRow row = rowOf(TRANSFER_STATUS_PAUSED);
    // With no one named in the row, the record still carries its paused context and the stored
    // progress; the name is empty and the reason UNKNOWN.
    row.pausedBy.clear();
    const ReceiveRecord record = record_mapper::receiveRecord(row, {}, {}, std::nullopt);
    EXPECT_EQ(record.pausedcontext().transferpausedreason(), TRANSFER_PAUSED_REASON_UNKNOWN);
    EXPECT_EQ(record.pausedcontext().pausedby(), "");
    EXPECT_EQ(record.transferringcontext().transferredsize(), 40u);
}

// The reason matters for cancelled and failed rows; the others leave it at 0. Status 99 is not a
// known one and gives UNKNOWN with no context at all.
INSTANTIATE_TEST_SUITE_P(
    , RecordStatus,
    ::testing::Values(StatusCase{"pending", TRANSFER_STATUS_PENDING, 0, TRANSFER_STATUS_PENDING, "pending"},
                      StatusCase{"transferring", TRANSFER_STATUS_TRANSFERRING, 0, TRANSFER_STATUS_TRANSFERRING,
                                 "transferring"},
                      StatusCase{"paused", TRANSFER_STATUS_PAUSED, 0, TRANSFER_STATUS_PAUSED, "transferring+paused"},
                      StatusCase{"completed", TRANSFER_STATUS_COMPLETED, 0, TRANSFER_STATUS_COMPLETED, "completed"},
                      StatusCase{"cancelled", TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED,
                                 TRANSFER_STATUS_CANCELLED, "cancelled"},
                      StatusCase{"cancelled_for_an_unknown_reason", TRANSFER_STATUS_CANCELLED, 999,
                                 TRANSFER_STATUS_CANCELLED, "cancelled"},
                      StatusCase{"failed", TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR,
                                 TRANSFER_STATUS_FAILED, "transferring+failed"},
                      StatusCase{"failed_for_an_unknown_reason", TRANSFER_STATUS_FAILED, 999, TRANSFER_STATUS_FAILED,
                                 "transferring+failed"},
                      StatusCase{"unknown_status", 99, 0, TRANSFER_STATUS_UNKNOWN, ""}),
    pelu::test::CaseName());

TEST(Records, ARunningTransferShowsItsLiveProgressOtherwiseTheStoredOne)
{
    // The live 70 differs from the 40 in the row, so the result shows which one was used. The
    // speed has no counterpart in the row built here.
    TransferringContext live;
    live.set_transferredsize(70);
    live.set_totalsize(100);
    live.set_transferspeed(10);
    const auto running = record_mapper::sendRecord(rowOf(TRANSFER_STATUS_TRANSFERRING), {}, {}, live);
    EXPECT_EQ(running.transferringcontext().transferredsize(), 70u);
    EXPECT_EQ(running.transferringcontext().transferspeed(), 10u);
    // Without live progress the same row falls back to its stored 40 of 100.
    const auto stored = record_mapper::sendRecord(rowOf(TRANSFER_STATUS_TRANSFERRING), {}, {}, std::nullopt);
    EXPECT_EQ(stored.transferringcontext().transferredsize(), 40u);
    EXPECT_EQ(stored.transferringcontext().totalsize(), 100u);
}

TEST(Records, TopLevelFilesBringTheirPreviewsAndAReceivedOneItsPathOnceComplete)
{
    // Two top-level nodes: a plain file with id 1, and a media bundle whose single resource is
    // file 2, one level deeper.
    TransferItemContext context;
    auto* file = context.add_transferitemnodelist();
    file->set_transferitemnodetype(TRANSFER_ITEM_NODE_TYPE_FILE);
    file->mutable_filenode()->set_fileid(1);
    auto* media = context.add_transferitemnodelist();
    media->set_transferitemnodetype(TRANSFER_ITEM_NODE_TYPE_MEDIA);
    media->mutable_mediabundle()->add_resources()->mutable_filenode()->set_fileid(2);
    TransferRow row = rowOf(TRANSFER_STATUS_COMPLETED);
    // The row holds the context in serialized form; recordSample has to give back nodes from which
    // the file ids can be read.
    row.itemContext = QByteArray::fromStdString(context.SerializeAsString());
    // One flag in the row, which comes out as the receiver's delete flag in one record and as the
    // sender's in the other.
    row.deleted = true;
    const TransferItemContext sample = record_mapper::recordSample(row);
    // The id inside the bundle is found as well, and the ids keep the order of the nodes. These
    // are the files whose rows the mapper is then given.
    EXPECT_EQ(record_mapper::namedFileIds(sample), (std::vector<uint64_t>{1, 2}));
    // The first file is complete and the second is not, yet both have a preview.
    const std::vector<FileRow> named = {
        {1, "a.jpg", 10, "/in/a.jpg", {}, true, "/previews/5_1.png"},
        {2, "b.heic", 20, "/in/b.heic", {}, false, "/previews/5_2.jpg"},
    };

    const ReceiveRecord received = record_mapper::receiveRecord(row, sample, named, std::nullopt);
    const auto& nodes = received.transferitemcontext().transferitemnodelist();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].filenode().previewpath(), "/previews/5_1.png");
    EXPECT_EQ(nodes[1].mediabundle().resources(0).filenode().previewpath(), "/previews/5_2.jpg");
    // Previews are shown for both files, but a received file gets a local path only when complete,
    // so the map holds file 1 and not file 2.
    ASSERT_EQ(received.receiverfilecontext().fileinfomap().size(), 1u);
    EXPECT_EQ(received.receiverfilecontext().fileinfomap().at(1).localfilepath(), "/in/a.jpg");
    // The row knows one peer. For a received transfer it is the sender, for a sent one the
    // receiver.
    EXPECT_EQ(received.senderdeviceid(), "peer");
    EXPECT_EQ(received.receiverdeleteflag(), RECEIVER_DELETE_FLAG_DELETED);

    const SendRecord sent = record_mapper::sendRecord(row, sample, named, std::nullopt);
    // The sender's files are its own, so both have a path, whatever their completion.
    EXPECT_EQ(sent.senderfilecontext().fileinfomap().size(), 2u);
    EXPECT_EQ(sent.receiverdeviceid(), "peer");
    EXPECT_EQ(sent.senderdeleteflag(), SENDER_DELETE_FLAG_DELETED);
}

TEST(ItemDetails, AMediaItemSumsItsResourcesAndShowsItsPrimaryOne)
{
    TransferMediaBundle bundle;
    bundle.set_mediakind(TRANSFER_MEDIA_KIND_IOS_LIVE_PHOTO);
    bundle.set_displayname("Beach");
    // The video comes first, so that a mapper which took the first resource as the primary one
    // would fail: the image must be picked by its role.
    auto* video = bundle.add_resources();
    video->set_role(TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO);
    video->mutable_filenode()->set_fileid(3);
    video->mutable_filenode()->set_filesize(300);
    auto* image = bundle.add_resources();
    image->set_role(TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
    image->mutable_filenode()->set_fileid(4);
    image->mutable_filenode()->set_filesize(40);
    // Keyed by file id, which is how a resource in the bundle finds its row.
    QHash<uint64_t, FileRow> top;
    top.insert(3, {3, "b.mov", 300, "/in/b.mov", {}, false, {}});
    top.insert(4, {4, "b.heic", 40, "/in/b.heic", {}, true, "/previews/b.png"});

    core2host::TransferItemDetail received;
    record_mapper::mediaDetail(bundle, top, true, &received);
    EXPECT_EQ(received.mediatype(), core2host::TRANSFER_MEDIA_TYPE_DYNAMIC_PHOTO);
    // 300 bytes of video and 40 of image.
    EXPECT_EQ(received.size(), 340u);
    // The image is complete but the video is not, and one unfinished resource keeps the whole item
    // unfinished.
    EXPECT_FALSE(received.transfercompleted());
    // Id, path and preview of the item are those of the primary image, file 4. Its local path is
    // shown although the item as a whole is unfinished.
    EXPECT_EQ(received.fileid(), 4u);
    EXPECT_EQ(received.relativepath(), "b.heic");
    EXPECT_EQ(received.localpath(), "/in/b.heic");
    EXPECT_EQ(received.previewpath(), "/previews/b.png");
    ASSERT_EQ(received.mediaresources_size(), 2);
    // The video is still on its way: no local path yet.
    EXPECT_EQ(received.mediaresources(0).localpath(), "");
    EXPECT_EQ(received.mediaresources(1).localpath(), "/in/b.heic");

    core2host::TransferItemDetail sent;
    record_mapper::mediaDetail(bundle, top, false, &sent);
    // The same incomplete row shows its path when the transfer is a sent one.
    EXPECT_EQ(sent.mediaresources(0).localpath(), "/in/b.mov");
}

TEST(ItemDetails, FilesAndFoldersShowTheirPathsAndCompletion)
{
    // Incomplete, with a separate path for the partial file. On the receiving side neither path
    // may be shown, and the name is the last part of "d/x.txt".
    const FileRow partial{7, "d/x.txt", 5, "/in/d/x.txt", "/in/d/x.txt.pelu-part", false, {}};
    core2host::TransferItemDetail received;
    record_mapper::fileDetail(partial, true, &received);
    EXPECT_EQ(received.name(), "x.txt");
    EXPECT_EQ(received.relativepath(), "d/x.txt");
    EXPECT_EQ(received.localpath(), "");
    core2host::TransferItemDetail sent;
    record_mapper::fileDetail(partial, false, &sent);
    EXPECT_EQ(sent.localpath(), "/in/d/x.txt");

    core2host::TransferItemDetail folder;
    // The first two numbers come out as 3 files and 12 bytes. With a third of 1, below the file
    // count, the folder is not shown as completed.
    record_mapper::folderDetail("d/e", "/in/d/e", {3, 12, 1}, &folder);
    EXPECT_EQ(folder.nodetype(), TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    EXPECT_EQ(folder.name(), "e");
    EXPECT_EQ(folder.directoryfilecount(), 3u);
    EXPECT_EQ(folder.size(), 12u);
    EXPECT_FALSE(folder.transfercompleted());
}

} // namespace
