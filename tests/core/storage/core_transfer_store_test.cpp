// Record paging, what a record carries and item pages of the transfer store, without a network.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "case_name.h"
#include "database.h"
#include "transfer_manifest.h"
#include "transfer_store.h"

using namespace pelu::core;
using namespace core2host_entity;

namespace {

// Runs the transfer store against a database file in a fresh temporary folder and compares what it
// reads back with expectations built by hand. The tests of items and records describe files,
// folders and items as an offer, turn it into a manifest, insert a row with it, and read it back
// through item pages or through send and receive records. Paging tests need just bare rows. Tables
// of cases supply most inputs, so a new situation is often one more table entry. Files and folders
// are marked as done after the insert, because those calls take the id it returns.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // A failed open is fatal in SetUp, so gtest skips the test body instead of running it on a
        // database that is not open.
        ASSERT_TRUE(db.open(home.filePath("t.db"), &error)) << error.toStdString();
    }

    // The item context is serialized from the same manifest that is stored, so the two describe
    // the same items. Of the counts just the total is filled in; a test that reads media, file or
    // folder counts must set them on its own row. The id is returned unchecked, and 0 stands for a
    // failed insert in the tests below.
    uint64_t add(Direction direction, int status, const Manifest& m = Manifest{})
    {
        TransferRow row;
        row.direction = direction;
        row.peerId = QStringLiteral("peer");
        row.status = status;
        row.itemContext = QByteArray::fromStdString(itemContext(m, false).SerializeAsString());
        row.totalItems = static_cast<uint32_t>(m.items.size());
        return store.insert(row, m);
    }

    // Members are destroyed in reverse order: the store goes before the database it points to, and
    // the database before the folder that holds its file. Moving home below db would have the
    // folder removed while the database still exists.
    QTemporaryDir home;
    Database db;
    TransferStore store{&db};
};

struct PagingCase {
    const char* name;
    int sent;                 // sent transfers created, ids interleaved with received ones
    // Indexes count sent transfers alone, so index 3 is the fourth sent one, whatever id it got.
    std::vector<int> deleted; // indexes (0-based, creation order) of sent ones deleted
    uint32_t pageSize;
    // The test reads as many pages as are listed here, so a case that expects no records still
    // needs one empty page; with an empty outer list nothing would be read or checked.
    std::vector<std::vector<int>> pages; // indexes per page, newest first
};

class RecordPaging : public StoreTest, public ::testing::WithParamInterface<PagingCase> {};

// Walks the sent records page by page, feeding the last id of each page back as the cursor. With
// five records and a page size of 2 it reads {4, 3}, goes on from the id of 3 to {2, 1}, and from
// the id of 1 to {0}.
TEST_P(RecordPaging, NewestFirstWithoutDeletedRecords)
{
    const PagingCase& c = GetParam();
    std::vector<uint64_t> ids;
    for (int i = 0; i < c.sent; ++i) {
        ids.push_back(add(Direction::Send, TRANSFER_STATUS_COMPLETED));
        // A received transfer after each sent one leaves gaps between the sent ids, so a page that
        // ignored the direction, or counted on consecutive ids, would give the wrong rows.
        add(Direction::Receive, TRANSFER_STATUS_COMPLETED);
    }
    // Deletion comes after all the inserts, so the indexes still match creation order. With five
    // sent and 3 and 0 deleted, 4, 2 and 1 remain: the first page has to reach past 3 to fill up
    // with {4, 2}.
    for (int i : c.deleted)
        ASSERT_TRUE(store.setDeleted(ids[i]));
    // A cursor of 0 asks for the newest records; any other value is the id of the last record
    // already read, which the next page leaves out.
    uint64_t cursor = 0;
    for (size_t p = 0; p < c.pages.size(); ++p) {
        bool more = false;
        const auto rows = store.page(Direction::Send, cursor, c.pageSize, &more);
        std::vector<uint64_t> got;
        for (const auto& r : rows)
            got.push_back(r.id);
        std::vector<uint64_t> expected;
        for (int i : c.pages[p])
            expected.push_back(ids[i]);
        EXPECT_EQ(got, expected) << "page " << p;
        // More must be true on each page but the last. A full page proves nothing by itself: four
        // records at two a page end with the full page {1, 0}, where more has to be false. The
        // same holds when just deleted records are left.
        EXPECT_EQ(more, p + 1 < c.pages.size()) << "page " << p;
        if (!rows.empty())
            cursor = rows.back().id;
        // When more is reported the cursor must have moved off 0, since 0 would start again at the
        // newest record and repeat the first page.
        if (more) {
            EXPECT_NE(cursor, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, RecordPaging,
                         ::testing::Values(PagingCase{"empty", 0, {}, 20, {{}}},
                                           PagingCase{"one_page", 3, {}, 20, {{2, 1, 0}}},
                                           PagingCase{"exact_page", 4, {}, 2, {{3, 2}, {1, 0}}},
                                           PagingCase{"last_page_short", 5, {}, 2, {{4, 3}, {2, 1}, {0}}},
                                           PagingCase{"deleted_left_out", 5, {3, 0}, 2, {{4, 2}, {1}}},
                                           PagingCase{"all_deleted", 2, {0, 1}, 20, {{}}}),
                         pelu::test::CaseName());

// A received transfer: a.txt, pic.jpg as media, dir/{z.txt, sub/{y.txt}, empty}, dir2/w.txt.
Manifest sampleManifest()
{
    pelu_wire::TransferOffer offer;
    // Files are tied to items in two ways: file and media items name a file id, while a folder
    // item owns the files whose paths lie below its name.
    auto file = [&](uint64_t id, const char* path, uint64_t size) {
        auto* f = offer.add_files();
        f->set_fileid(id);
        f->set_path(path);
        f->set_size(size);
    };
    file(1, "a.txt", 10);
    file(2, "pic.jpg", 20);
    file(3, "dir/z.txt", 30);
    file(4, "dir/sub/y.txt", 40);
    file(5, "dir2/w.txt", 50);
    // dir/empty holds no file, so no file path could imply it; it exists only because it is listed
    // here.
    for (const char* d : {"dir", "dir/sub", "dir/empty", "dir2"})
        offer.add_directories()->set_path(d);
    auto* i = offer.add_items();
    i->set_kind(TRANSFER_ITEM_NODE_TYPE_FILE);
    i->set_fileid(1);
    i = offer.add_items();
    i->set_kind(TRANSFER_ITEM_NODE_TYPE_MEDIA);
    i->set_mediakind(TRANSFER_MEDIA_KIND_IMAGE);
    i->set_displayname("Picture");
    // The media item refers to its file through a resource, so its size and path come from file 2
    // (pic.jpg, 20 bytes), while its shown name is the separate display name.
    auto* r = i->add_resources();
    r->set_fileid(2);
    r->set_role(TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
    i = offer.add_items();
    i->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    i->set_name("dir");
    i = offer.add_items();
    i->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    i->set_name("dir2");
    QString error;
    return *manifestFromOffer(offer, &error);
}

struct ItemsCase {
    const char* name;
    core2host::TransferContentCategory category;
    // An empty parent means the top level; otherwise it is a folder's path from the transfer's
    // root, such as dir/sub.
    const char* parent;
    uint32_t offset;
    uint32_t pageSize;
    std::vector<std::string> names;
    // The offset plus the number of items returned: 1 + 2 gives 3, and an offset of 9 past the end
    // returns nothing and stays 9.
    uint32_t nextOffset;
    bool hasMore;
    // The category the page says it holds, which can differ from the one asked for: an unknown
    // category is answered as a folder listing.
    core2host::TransferContentCategory answered;
};

class ItemPages : public StoreTest, public ::testing::WithParamInterface<ItemsCase> {};

// Stores one received transfer and reads a single page of it per case. The status and the counts
// in the answer belong to the whole transfer, so they are the same for each category, folder and
// offset, also when the page is empty.
TEST_P(ItemPages, ListTheCategoryOrTheFolder)
{
    const Manifest m = sampleManifest();
    TransferRow row;
    row.direction = Direction::Receive;
    row.peerId = QStringLiteral("peer");
    row.status = TRANSFER_STATUS_FAILED;
    row.itemContext = QByteArray::fromStdString(itemContext(m, false).SerializeAsString());
    // The counts are set by hand to match the sample's top level: pic.jpg is the media item, a.txt
    // the file, dir and dir2 the folders. Nested files and folders are not counted.
    row.mediaCount = 1;
    row.fileCount = 1;
    row.dirCount = 2;
    const uint64_t id = store.insert(row, m);
    ASSERT_NE(id, 0u);
    store.queueFileDone(id, 3, QStringLiteral("/dl/dir/z.txt"));
    ASSERT_TRUE(store.setDirLocal(id, QStringLiteral("dir"), QStringLiteral("/dl/dir")));

    const ItemsCase& c = GetParam();
    core2host::Request_PageTransferItems request;
    request.set_transferid(id);
    request.set_category(c.category);
    request.set_parentrelativepath(c.parent);
    request.set_offset(c.offset);
    request.set_pagesize(c.pageSize);
    core2host::Response_PageTransferItems page;
    ASSERT_TRUE(store.pageItems(request, &page));
    std::vector<std::string> names;
    for (const auto& item : page.items())
        names.push_back(item.relativepath());
    // Relative paths are compared, not shown names: the media item appears as pic.jpg here
    // although its name is Picture, and children carry their folder's path, as in dir/z.txt.
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(page.nextoffset(), c.nextOffset);
    EXPECT_EQ(page.hasmore(), c.hasMore);
    EXPECT_EQ(page.category(), c.answered);
    EXPECT_EQ(page.direction(), core2host::TRANSFER_DETAIL_DIRECTION_RECEIVE);
    EXPECT_EQ(page.transferstatus(), TRANSFER_STATUS_FAILED);
    EXPECT_EQ(page.mediacount(), 1u);
    EXPECT_EQ(page.filecount(), 1u);
    EXPECT_EQ(page.directorycount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(, ItemPages,
                         ::testing::Values(ItemsCase{"all_top_level",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD,
                                                     "",
                                                     0,
                                                     50,
                                                     {"a.txt", "pic.jpg", "dir", "dir2"},
                                                     4,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD},
                                           ItemsCase{"unknown_is_all",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN,
                                                     "",
                                                     0,
                                                     50,
                                                     {"a.txt", "pic.jpg", "dir", "dir2"},
                                                     4,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD},
                                           ItemsCase{"all_paged",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD,
                                                     "",
                                                     1,
                                                     2,
                                                     {"pic.jpg", "dir"},
                                                     3,
                                                     true,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD},
                                           ItemsCase{"media",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_MEDIA,
                                                     "",
                                                     0,
                                                     50,
                                                     {"pic.jpg"},
                                                     1,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_MEDIA},
                                           ItemsCase{"files",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_FILE,
                                                     "",
                                                     0,
                                                     50,
                                                     {"a.txt"},
                                                     1,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_FILE},
                                           ItemsCase{"folders",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY,
                                                     "",
                                                     0,
                                                     50,
                                                     {"dir", "dir2"},
                                                     2,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY},
                                           ItemsCase{"folder_children_folders_first",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD,
                                                     "dir",
                                                     0,
                                                     50,
                                                     {"dir/empty", "dir/sub", "dir/z.txt"},
                                                     3,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD},
                                           ItemsCase{"folder_children_paged",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD,
                                                     "dir",
                                                     1,
                                                     1,
                                                     {"dir/sub"},
                                                     2,
                                                     true,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD},
                                           ItemsCase{"nested_folder",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD,
                                                     "dir/sub",
                                                     0,
                                                     50,
                                                     {"dir/sub/y.txt"},
                                                     1,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD},
                                           ItemsCase{"empty_folder",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD,
                                                     "dir/empty",
                                                     0,
                                                     50,
                                                     {},
                                                     0,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD},
                                           ItemsCase{"offset_past_the_end",
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD,
                                                     "",
                                                     9,
                                                     50,
                                                     {},
                                                     9,
                                                     false,
                                                     core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD}),
                         pelu::test::CaseName());

// Marks files 3 and 5 as done and leaves file 4 out, so one folder is partly complete and the
// other fully. The pages are read right after queueFileDone with no call in between, so reads must
// already show what was queued.
TEST_F(StoreTest, ItemDetailsCarryCountsPathsAndCompletion)
{
    const Manifest m = sampleManifest();
    TransferRow row;
    row.direction = Direction::Receive;
    row.status = TRANSFER_STATUS_CANCELLED;
    row.itemContext = QByteArray::fromStdString(itemContext(m, false).SerializeAsString());
    const uint64_t id = store.insert(row, m);
    store.queueFileDone(id, 3, QStringLiteral("/dl/dir/z.txt"));
    store.queueFileDone(id, 5, QStringLiteral("/dl/dir2/w.txt"));
    ASSERT_TRUE(store.setDirLocal(id, QStringLiteral("dir"), QStringLiteral("/dl/dir")));

    core2host::Request_PageTransferItems request;
    request.set_transferid(id);
    // Parent, offset and page size are left unset. The four items expected below mean that a page
    // size of 0 gives a usable default and not an empty page.
    request.set_category(core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD);
    core2host::Response_PageTransferItems top;
    ASSERT_TRUE(store.pageItems(request, &top));
    ASSERT_EQ(top.items_size(), 4);
    const auto& file = top.items(0);
    EXPECT_EQ(file.nodetype(), TRANSFER_ITEM_NODE_TYPE_FILE);
    EXPECT_EQ(file.fileid(), 1u);
    EXPECT_FALSE(file.transfercompleted());
    EXPECT_TRUE(file.localpath().empty()); // not received: nothing to reveal
    const auto& media = top.items(1);
    EXPECT_EQ(media.nodetype(), TRANSFER_ITEM_NODE_TYPE_MEDIA);
    // A media item is named by its display name, and its file id and size are those of its one
    // resource.
    EXPECT_EQ(media.name(), "Picture");
    EXPECT_EQ(media.mediatype(), core2host::TRANSFER_MEDIA_TYPE_IMAGE);
    EXPECT_EQ(media.fileid(), 2u);
    EXPECT_EQ(media.size(), 20u);
    ASSERT_EQ(media.mediaresources_size(), 1);
    const auto& dir = top.items(2);
    EXPECT_EQ(dir.nodetype(), TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    // Folder figures reach through subfolders: dir holds z.txt (30) and sub/y.txt (40), so it
    // counts 2 files and 70 bytes.
    EXPECT_EQ(dir.directoryfilecount(), 2u);
    EXPECT_EQ(dir.size(), 70u);
    EXPECT_EQ(dir.localpath(), "/dl/dir");
    EXPECT_FALSE(dir.transfercompleted()); // dir/sub/y.txt is missing
    // dir2 is complete because its single file, number 5, is done. Completion follows from the
    // files: no local path was set for dir2 itself.
    EXPECT_TRUE(top.items(3).transfercompleted());

    request.set_parentrelativepath("dir");
    core2host::Response_PageTransferItems children;
    ASSERT_TRUE(store.pageItems(request, &children));
    // Folders come first inside a folder, so index 0 is dir/empty, 1 is dir/sub and 2 is
    // dir/z.txt.
    ASSERT_EQ(children.items_size(), 3);
    EXPECT_TRUE(children.items(0).transfercompleted()); // an empty folder lacks nothing
    EXPECT_EQ(children.items(2).localpath(), "/dl/dir/z.txt");
    EXPECT_TRUE(children.items(2).transfercompleted());

    // This is the one transfer in a fresh database, so an id 100 higher cannot exist. An unknown
    // id must make the call fail, not return an empty page that looks like an empty transfer.
    request.set_transferid(id + 100);
    core2host::Response_PageTransferItems unknown;
    EXPECT_FALSE(store.pageItems(request, &unknown));
}

// The row's media, file and folder counts are never filled in here, so the checks ask whether the
// fields are present in the record, not what they hold.
TEST_F(StoreTest, RecordsSetEveryCountAndTheStatusContext)
{
    const Manifest m = sampleManifest();
    TransferRow row;
    row.direction = Direction::Send;
    row.peerId = QStringLiteral("peer");
    row.status = TRANSFER_STATUS_PENDING;
    row.itemContext = QByteArray::fromStdString(itemContext(m, false).SerializeAsString());
    const uint64_t id = store.insert(row, m);
    ASSERT_TRUE(store.setState(id, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL,
                               QStringLiteral("TRANSFER_PAUSED_BY_RECEIVER"), 5));
    const auto record = store.sendRecord(*store.find(id));
    EXPECT_EQ(record.receiverdeviceid(), "peer");
    EXPECT_EQ(record.status(), TRANSFER_STATUS_PAUSED);
    ASSERT_TRUE(record.has_pausedcontext());
    EXPECT_EQ(record.pausedcontext().pausedby(), "TRANSFER_PAUSED_BY_RECEIVER");
    // The transferred size given to setState is carried even though the transfer is paused, so a
    // record can show progress and the pause together.
    EXPECT_EQ(record.transferringcontext().transferredsize(), 5u);
    // Present even when 0.
    EXPECT_TRUE(record.has_totalitemcount());
    EXPECT_TRUE(record.has_totalsize());
    EXPECT_TRUE(record.has_mediacount());
    EXPECT_TRUE(record.has_filecount());
    EXPECT_TRUE(record.has_directorycount());
    // Two files or media and two folders are few enough for the record to name them all, so its
    // four nodes match the four top-level items.
    EXPECT_EQ(record.transferitemcontext().transferitemnodelist_size(), 4);
    EXPECT_EQ(record.senderdeleteflag(), SENDER_DELETE_FLAG_NOT_DELETED);
}

// ---- what a record carries ----

// Runs of top-level items in tree order: 'm' media items, 'i' image files, 'v' video files (in
// upper case), 't' TIFF files (an image type, but not among the media extensions), 'f' plain
// files, 'd' folders (each holding one file). Each is named by its kind and its number in its
// run's kind: m0, i0.png, v0.MP4, t0.tiff, f0.txt, d0.
struct ItemRun {
    // The same kind may come up in several runs, and its numbers go on: 'm' 3 and later 'm' 2 give
    // m0 to m2, then m3 and m4.
    char kind;
    int count;
};

// The manifest of the runs as a receiver builds it; a sender's files name a source path.
Manifest manifestOf(const std::vector<ItemRun>& runs, bool sender)
{
    pelu_wire::TransferOffer offer;
    // Raised before it is used, so ids start at 1 and follow the order in which files are added.
    uint64_t fileId = 0;
    auto addFile = [&](const std::string& path) {
        auto* f = offer.add_files();
        f->set_fileid(++fileId);
        f->set_path(path);
        f->set_size(1);
        return fileId;
    };
    std::map<char, int> next;
    for (const ItemRun& run : runs) {
        for (int k = 0; k < run.count; ++k) {
            const std::string n = std::to_string(next[run.kind]++);
            auto* item = offer.add_items();
            switch (run.kind) {
            case 'm': {
                item->set_kind(TRANSFER_ITEM_NODE_TYPE_MEDIA);
                item->set_mediakind(TRANSFER_MEDIA_KIND_IMAGE);
                item->set_displayname("m" + n);
                auto* r = item->add_resources();
                // The file is called m0.heic but the item's display name is m0; tests compare the
                // display name, so the extension never shows up in the expected names.
                r->set_fileid(addFile("m" + n + ".heic"));
                r->set_role(TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
                break;
            }
            case 'd':
                item->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
                item->set_name("d" + n);
                // A folder takes three parts: its item, its directory entry and a file below it.
                // The inner file is no item of its own, so it adds nothing to the top-level
                // counts.
                offer.add_directories()->set_path("d" + n);
                addFile("d" + n + "/inside.txt");
                break;
            // Pictures, videos and TIFFs are sent as plain file items like text files. Only the
            // extension tells them apart, which is what lets the tests check how names are sorted
            // into media and files.
            default:
                item->set_kind(TRANSFER_ITEM_NODE_TYPE_FILE);
                item->set_fileid(addFile(run.kind == 'i'       ? "i" + n + ".png"
                                             : run.kind == 'v' ? "v" + n + ".MP4"
                                             : run.kind == 't' ? "t" + n + ".tiff"
                                                               : "f" + n + ".txt"));
                break;
            }
        }
    }
    QString error;
    auto m = manifestFromOffer(offer, &error);
    // gtest's fatal assertions need a function that returns void, so a failure is recorded here
    // and an empty manifest is returned below.
    EXPECT_TRUE(m) << error.toStdString();
    if (m && sender) {
        for (auto& f : m->files)
            f.sourcePath = QStringLiteral("/src/") + f.path;
    }
    return m ? *m : Manifest{};
}

// Each kind of node keeps its name in a different field; this gives one string to compare with the
// expected list.
std::string nodeName(const TransferItemNode& node)
{
    switch (node.transferitemnodetype()) {
    case TRANSFER_ITEM_NODE_TYPE_MEDIA: return node.mediabundle().displayname();
    case TRANSFER_ITEM_NODE_TYPE_DIRECTORY: return node.dirnode().dirname();
    default: return node.filenode().filename();
    }
}

struct SampleCase {
    const char* name;
    std::vector<ItemRun> runs;
    std::vector<std::string> sampled; // the record's items, in order
    Direction direction = Direction::Send;
    // Makes sense together with Direction::Receive alone: it selects insertDeferred and keeps the
    // status pending.
    bool waitingOffer = false; // a received offer whose file rows are not written yet
};

class RecordSample : public StoreTest, public ::testing::WithParamInterface<SampleCase> {};

// A record carries the first media, files and folders a card shows, with the counts of the
// whole transfer; the item pages still list every top-level item.
TEST_P(RecordSample, CarriesACardsWorthWithTheCountsOfTheWhole)
{
    const SampleCase& c = GetParam();
    const bool receive = c.direction == Direction::Receive;
    const Manifest m = manifestOf(c.runs, !receive);
    TransferRow row;
    row.direction = c.direction;
    row.peerId = QStringLiteral("peer");
    // The condition groups as (receive and not waiting): a received transfer is completed, while a
    // sent one and a waiting offer are pending.
    row.status = receive && !c.waitingOffer ? TRANSFER_STATUS_COMPLETED : TRANSFER_STATUS_PENDING;
    row.itemContext = QByteArray::fromStdString(itemContext(m, !receive).SerializeAsString());
    // The counts go into the row before the insert, so a record can state the whole transfer's
    // numbers while naming just a few items.
    countItems(m, &row);
    const uint64_t id =
        c.waitingOffer ? store.insertDeferred(row, std::make_shared<const Manifest>(m)) : store.insert(row, m);
    ASSERT_NE(id, 0u);
    if (receive && !c.waitingOffer) {
        ASSERT_TRUE(store.setAllFilesDone(id));
    }

    // Media items and files named as images or videos are media; other files are files.
    auto isMedia = [](char kind) { return kind == 'm' || kind == 'i' || kind == 'v'; };
    uint32_t media = 0, files = 0, dirs = 0;
    // The nested choice picks which of the three counters to raise. For the mixed case that gives
    // 8 media (3 + 3 + 2), 5 files and 6 folders, 19 in total, of which the record names 10.
    for (const ItemRun& run : c.runs)
        (isMedia(run.kind) ? media : run.kind == 'd' ? dirs : files) += uint32_t(run.count);
    // A generic lambda, because send and receive records are different types with differently
    // named file contexts but share the fields read here.
    auto check = [&](const auto& record, const auto& fileContext) {
        std::vector<std::string> names;
        std::set<uint64_t> named;
        for (const auto& node : record.transferitemcontext().transferitemnodelist()) {
            names.push_back(nodeName(node));
            // Without this check a media or folder node would add the default file id 0. The loop
            // below needs none, since a node without a media bundle has no resources. A folder's
            // inner file is not named, so no local path is expected for it.
            if (node.has_filenode())
                named.insert(node.filenode().fileid());
            for (const auto& r : node.mediabundle().resources())
                named.insert(r.filenode().fileid());
        }
        EXPECT_EQ(names, c.sampled);
        EXPECT_EQ(record.totalitemcount(), media + files + dirs);
        EXPECT_EQ(record.mediacount(), media);
        EXPECT_EQ(record.filecount(), files);
        EXPECT_EQ(record.directorycount(), dirs);
        // Local paths of the named files only (a waiting offer has none yet).
        std::set<uint64_t> located;
        for (const auto& [fileId, info] : fileContext.fileinfomap()) {
            // A completed reception still has an entry for each named file, but with an empty
            // path, because setAllFilesDone was given none. A sent file points to its source, such
            // as /src/f0.txt.
            located.insert(fileId);
            EXPECT_EQ(info.localfilepath(), receive ? "" : "/src/" + m.file(fileId)->path.toStdString());
        }
        EXPECT_EQ(located, c.waitingOffer ? std::set<uint64_t>{} : named);
    };
    if (receive) {
        const auto record = store.receiveRecord(*store.find(id));
        check(record, record.receiverfilecontext());
    } else {
        const auto record = store.sendRecord(*store.find(id));
        check(record, record.senderfilecontext());
    }

    core2host::Request_PageTransferItems request;
    request.set_transferid(id);
    request.set_category(core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD);
    request.set_pagesize(500);
    uint32_t listed = 0;
    for (bool more = true; more;) {
        core2host::Response_PageTransferItems page;
        // The offset is the number of items listed so far. At 500 a page, 3000 files take six
        // pages.
        request.set_offset(listed);
        ASSERT_TRUE(store.pageItems(request, &page));
        listed += uint32_t(page.items_size());
        more = page.hasmore();
        // A page that reports more but holds nothing would leave the offset where it is and loop
        // forever, so that ends the test.
        ASSERT_TRUE(!more || page.items_size() > 0);
    }
    EXPECT_EQ(listed, media + files + dirs);

    // Each category's pages list what its count says, in tree order.
    struct Category {
        core2host::TransferContentCategory category;
        uint32_t count;
        // The three predicates split the kinds without overlap: each kind belongs to exactly one
        // category, so the three lists together cover the top level once.
        std::function<bool(char)> holds;
    };
    const std::vector<Category> categories = {
        {core2host::TRANSFER_CONTENT_CATEGORY_MEDIA, media, isMedia},
        {core2host::TRANSFER_CONTENT_CATEGORY_FILE, files, [&](char k) { return !isMedia(k) && k != 'd'; }},
        {core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY, dirs, [](char k) { return k == 'd'; }}};
    for (const Category& cat : categories) {
        std::vector<std::string> expected;
        // Repeats the numbering of manifestOf, per kind and across runs. The mixed case's media
        // list is therefore m0, m1, m2, i0.png, i1.png, i2.png, m3, m4: tree order, not grouped by
        // kind.
        std::map<char, int> next;
        for (const ItemRun& run : c.runs)
            for (int k = 0; k < run.count; ++k) {
                const std::string n = std::to_string(next[run.kind]++);
                if (!cat.holds(run.kind))
                    continue;
                switch (run.kind) {
                case 'm': expected.push_back("m" + n); break;
                case 'd': expected.push_back("d" + n); break;
                case 'i': expected.push_back("i" + n + ".png"); break;
                case 'v': expected.push_back("v" + n + ".MP4"); break;
                case 't': expected.push_back("t" + n + ".tiff"); break;
                default: expected.push_back("f" + n + ".txt"); break;
                }
            }
        std::vector<std::string> names;
        // The request is reused, so the transfer id and page size carry over from the loop above;
        // the offset is set anew before each call and starts at 0 again for each category.
        request.set_category(cat.category);
        for (bool more = true; more;) {
            core2host::Response_PageTransferItems page;
            request.set_offset(uint32_t(names.size()));
            ASSERT_TRUE(store.pageItems(request, &page));
            EXPECT_EQ(page.mediacount(), media);
            EXPECT_EQ(page.filecount(), files);
            EXPECT_EQ(page.directorycount(), dirs);
            for (const auto& item : page.items()) {
                names.push_back(item.name());
                // A media page's items are shown and opened as media.
                const bool video = item.name().find(".MP4") != std::string::npos;
                if (cat.category == core2host::TRANSFER_CONTENT_CATEGORY_MEDIA) {
                    EXPECT_EQ(item.mediatype(),
                              video ? core2host::TRANSFER_MEDIA_TYPE_VIDEO : core2host::TRANSFER_MEDIA_TYPE_IMAGE)
                        << item.name();
                } else {
                    // On file and folder pages the media type stays unknown, also for a .tiff
                    // picture, which counts as a file.
                    EXPECT_EQ(item.mediatype(), core2host::TRANSFER_MEDIA_TYPE_UNKNOWN) << item.name();
                }
            }
            more = page.hasmore();
            ASSERT_TRUE(!more || page.items_size() > 0);
        }
        EXPECT_EQ(names, expected) << "category " << cat.category;
        // Checks the list against the count as well, because the counts were summed from the runs
        // separately from the expected names.
        EXPECT_EQ(names.size(), cat.count) << "category " << cat.category;
    }
}

// The expected lists follow from one rule: go through the items in tree order and take at most 4
// media, 3 files and 3 folders, skipping a kind once it is full. With 4 folders, 3 media items, 5
// texts and 3 pictures, d3, f3 and f4 are skipped and i0.png is the fourth medium; i1.png and what
// follows are over their bounds. Kinds do not lend each other room: 2 pictures and 5 texts give 5
// names, not 7.
INSTANTIATE_TEST_SUITE_P(
    , RecordSample,
    ::testing::Values(
        SampleCase{"three_thousand_files", {{'f', 3000}}, {"f0.txt", "f1.txt", "f2.txt"}},
        SampleCase{"three_thousand_files_received", {{'f', 3000}}, {"f0.txt", "f1.txt", "f2.txt"}, Direction::Receive},
        SampleCase{
            "three_thousand_files_offered", {{'f', 3000}}, {"f0.txt", "f1.txt", "f2.txt"}, Direction::Receive, true},
        SampleCase{"small_transfer_whole",
                   {{'m', 2}, {'i', 1}, {'f', 3}, {'d', 3}},
                   {"m0", "m1", "i0.png", "f0.txt", "f1.txt", "f2.txt", "d0", "d1", "d2"}},
        SampleCase{"small_received_whole", {{'d', 1}, {'f', 1}, {'m', 1}}, {"d0", "f0.txt", "m0"}, Direction::Receive},
        SampleCase{"mixed_beyond_every_bound",
                   {{'d', 4}, {'m', 3}, {'f', 5}, {'i', 3}, {'m', 2}, {'d', 2}},
                   {"d0", "d1", "d2", "m0", "m1", "m2", "f0.txt", "f1.txt", "f2.txt", "i0.png"}},
        SampleCase{"image_files_fill_the_media",
                   {{'i', 6}, {'f', 1}, {'i', 1}},
                   {"i0.png", "i1.png", "i2.png", "i3.png", "f0.txt"}},
        SampleCase{"folders_beyond_the_bound", {{'d', 40}, {'f', 1}}, {"d0", "d1", "d2", "f0.txt"}},
        SampleCase{"media_offered", {{'m', 30}}, {"m0", "m1", "m2", "m3"}, Direction::Receive, true},
        SampleCase{"pictures_as_plain_files_received",
                   {{'i', 30}},
                   {"i0.png", "i1.png", "i2.png", "i3.png"},
                   Direction::Receive},
        SampleCase{"two_pictures_five_texts",
                   {{'i', 2}, {'f', 5}},
                   {"i0.png", "i1.png", "f0.txt", "f1.txt", "f2.txt"},
                   Direction::Receive},
        SampleCase{"videos_by_extension_tiffs_as_files",
                   {{'t', 2}, {'v', 2}, {'f', 1}},
                   {"t0.tiff", "t1.tiff", "v0.MP4", "v1.MP4", "f0.txt"}},
        SampleCase{"media_items_and_picture_files_mixed",
                   {{'i', 2}, {'m', 1}, {'f', 2}, {'v', 3}, {'d', 1}, {'t', 2}},
                   {"i0.png", "i1.png", "m0", "f0.txt", "f1.txt", "v0.MP4", "d0", "t0.tiff"},
                   Direction::Receive}),
    pelu::test::CaseName());

} // namespace
