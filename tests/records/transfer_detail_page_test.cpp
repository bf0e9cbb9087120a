/*
 * Drives the detail page state through a harness that holds each page request until the test
 * answers or fails it. A test starts the page, takes the pending request, checks its category,
 * folder and offset, replies, and then compares tree rows, media tiles, menus, toasts and recorded
 * actions. Holding a request lets a test change the category first and deliver the old reply
 * afterwards. Some effects arrive through the event queue, so many checks come after a pump; a
 * check that nothing was sent proves little without one.
 */
#include "detail_test_support.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "i18n/translations.h"
#include "test_files.h"

using namespace pelu;
using namespace pelu::test;
using core2host::TransferContentCategory;

namespace {

// The All tab and the requests for a folder's children use this same category; a folder request
// differs by its parent path.
constexpr auto kAll = core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD;
constexpr auto kMedia = core2host::TRANSFER_CONTENT_CATEGORY_MEDIA;
constexpr auto kFile = core2host::TRANSFER_CONTENT_CATEGORY_FILE;
constexpr auto kFolder = core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY;
constexpr auto kUnknown = core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN;

// One route and the two replies that follow it. The expected values are plain ints because the
// route and the selected tab are compared as numbers, and the page may be asked for a category it
// was not routed to.
struct CategoryCase {
    const char* name;
    int routeCategory;
    TransferContentCategory firstReply;
    TransferContentCategory secondReply;
    int firstRequest;  // category of the first request
    int secondRequest; // ... of the next page
    int shown;         // selected tab at the end
};

} // namespace

// The route decides the first request; only the first reply of a generation may move the tab,
// never to "unknown".
TEST(TransferDetailPage, CategoryComesFromRouteAndFirstReplyOnly)
{
    // In the third row the route gives no category, so the first request asks for All. The reply
    // says media, the tab moves there, and the second request asks for media from offset 50 on. In
    // the last row the folder category comes with the second reply and changes nothing.
    const CategoryCase cases[] = {
        {"no category starts on All", kUnknown, kAll, kAll, kAll, kAll, kAll},
        {"media route", kMedia, kMedia, kMedia, kMedia, kMedia, kMedia},
        {"All answered as media", kUnknown, kMedia, kMedia, kAll, kMedia, kMedia},
        {"reply without category keeps the tab", kFile, kUnknown, kUnknown, kFile, kFile, kFile},
        {"a later page's category is ignored", kUnknown, kAll, kFolder, kAll, kAll, kAll},
    };
    for (const CategoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        DetailPageHarness h;
        h.start(c.routeCategory);
        auto first = h.take();
        EXPECT_EQ(first.request.transferid(), 42u);
        EXPECT_EQ(int(first.request.category()), c.firstRequest);
        EXPECT_TRUE(first.request.parentrelativepath().empty());
        EXPECT_EQ(first.request.offset(), 0u);
        EXPECT_EQ(first.request.pagesize(), 50u);
        // The reply holds one item but names 50 as the next offset. The second request has to use
        // that number, not the count of rows received, which would give 1.
        h.answer(first, {{fileItem("a.txt")}, 50, true, c.firstReply, 0, 200});
        // Zero left below the view is what makes the page ask for its next page; a reply alone
        // does not do it.
        h.state->viewExtentChanged(0);
        auto second = h.take();
        EXPECT_EQ(int(second.request.category()), c.secondRequest);
        EXPECT_EQ(second.request.offset(), 50u);
        h.answer(second, {{fileItem("b.txt")}, 100, false, c.secondReply, 0, 200});
        EXPECT_EQ(h.state->category(), c.shown);
    }
}

TEST(TransferDetailPage, RepliesFromBeforeACategoryChangeAreDropped)
{
    DetailPageHarness h;
    h.start();
    // Kept unanswered, so that its reply can arrive after the category has changed.
    auto stale = h.take();
    h.state->selectCategory(kFile);
    auto fresh = h.take();
    EXPECT_EQ(fresh.request.category(), kFile);
    EXPECT_EQ(fresh.request.offset(), 0u);

    // If this reply were accepted, old.txt would show up and the loading state would end. Instead
    // the list stays empty and the page goes on waiting for the request of the new category.
    h.answer(stale, {{fileItem("old.txt")}, 50, true, kAll, 1, 1, 0});
    EXPECT_EQ(h.state->itemCount(), 0);
    EXPECT_TRUE(h.state->isLoading());
    h.answer(fresh, {{fileItem("new.txt")}, 1, false, kFile, 1, 1, 0});
    EXPECT_EQ(h.rowIds(), QStringList{QStringLiteral("new.txt")});

    // A folder answer from before the next change is dropped too.
    h.state->selectCategory(kAll);
    auto top = h.take();
    h.answer(top, {{folderItem("docs")}, 1, false, kAll, 0, 1, 1});
    h.state->toggleDirectory(QStringLiteral("docs"));
    // This folder request is still open when the category changes below.
    auto folder = h.take();
    h.state->selectCategory(kFolder);
    auto topAgain = h.take();
    // The new category lists a folder with the same path, so matching the late answer by path
    // alone would put docs/x.txt under it. The new docs row must also start collapsed, although
    // the old one was expanded.
    h.answer(folder, {{fileItem("docs/x.txt")}, 1, false});
    h.answer(topAgain, {{folderItem("docs")}, 1, false, kFolder, 0, 1, 1});
    EXPECT_EQ(h.rowIds(), QStringList{QStringLiteral("docs")});
    EXPECT_FALSE(h.state->isExpanded(QStringLiteral("docs")));
}

TEST(TransferDetailPage, TopLevelPagesMergeByTreeKey)
{
    DetailPageHarness h;
    // In fatal mode the tester aborts on a model change that was announced wrongly, such as rows
    // inserted without the matching signals. It is attached before the start so that it watches
    // the first page too.
    QAbstractItemModelTester tester(h.state->treeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    h.start();
    auto first = h.take();
    // An item without a relative path has no path to serve as its key, so its row is named after
    // its id, here file-id:7.
    h.answer(first, {{fileItem("a.txt"), fileItem("b.txt"), fileItem("", 7)}, 3, true});
    h.state->viewExtentChanged(0);
    auto second = h.take();
    // b.txt and id 7 were on the first page already. They keep their old places and only c.txt and
    // id 8 are appended, so seven received items give five rows.
    h.answer(second, {{fileItem("b.txt"), fileItem("c.txt"), fileItem("", 7), fileItem("", 8)}, 7, false});
    EXPECT_EQ(h.rowIds(), (QStringList{"a.txt", "b.txt", "file-id:7", "c.txt", "file-id:8"}));
    EXPECT_EQ(h.state->itemCount(), 5);
}

// The next page comes when little is left below the view, also when the rows do not fill it,
// and never again for an answer that ends paging or does not move forward.
TEST(TransferDetailPage, PagingFollowsTheViewAndStops)
{
    struct Case {
        const char* name;
        // Compared with the offset that was asked for, 0 for the first page.
        uint32_t nextOffset;
        bool hasMore;
        double extentBelow;
        bool expectRequest;
    };
    // The limit is inclusive: 480 left below still loads and 481 waits. In the last row the next
    // offset is 0, the same as the one just requested, so following it would fetch the same page
    // again and again even though the reply claims there is more.
    const Case cases[] = {
        {"short content loads more", 50, true, 0, true},     {"480 left loads more", 50, true, 480, true},
        {"more than 480 left waits", 50, true, 481, false},  {"last page", 50, false, 0, false},
        {"offset that does not advance", 0, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailPageHarness h;
        h.start();
        h.answer(h.take(), {{fileItem("a.txt")}, c.nextOffset, c.hasMore});
        // Counted after the first answer, so the difference below holds only the requests made by
        // the two view changes.
        const int before = h.sent();
        h.state->viewExtentChanged(c.extentBelow);
        // The flag is the one that restarts a failed page in the next test. Here it must not get
        // round the rules: it adds no second request while one is in flight, and it loads nothing
        // with 481 left or after paging has ended.
        h.state->viewExtentChanged(c.extentBelow, true);
        pumpQueued();
        EXPECT_EQ(h.sent() - before, c.expectRequest ? 1 : 0); // one in flight at a time
    }
}

TEST(TransferDetailPage, TopLevelFailureWaitsForTheUser)
{
    DetailPageHarness h;
    h.start();
    h.take().fail();
    pumpQueued();
    EXPECT_TRUE(h.state->hasError());
    EXPECT_FALSE(h.state->isLoading());
    const int before = h.sent();
    h.state->viewExtentChanged(0); // the tail changed height: no retry by itself
    pumpQueued();
    EXPECT_EQ(h.sent(), before);
    // With the flag set the failed page is asked for again, while the same call without it did
    // nothing. No page had arrived, so the retry begins at offset 0.
    h.state->viewExtentChanged(0, true);
    auto retry = h.take();
    EXPECT_EQ(retry.request.offset(), 0u);
    // The error goes away as soon as the retry is sent, before its answer is known.
    EXPECT_FALSE(h.state->hasError());
    h.answer(retry, {{fileItem("a.txt")}, 1, false});
    EXPECT_EQ(h.state->itemCount(), 1);
}

TEST(TransferDetailPage, FoldersExpandPageCollapseAndKeepTheirChildren)
{
    DetailPageHarness h;
    QAbstractItemModelTester tester(h.state->treeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    h.start();
    // The detail text depends on the kind of row: a folder shows its file count, 12 here, and a
    // file shows its size.
    h.answer(h.take(), {{folderItem("docs", 12), fileItem("z.txt")}, 2, false, kAll, 0, 1, 1});
    EXPECT_EQ(h.row("docs").detailText, QStringLiteral("12 Files"));
    EXPECT_EQ(h.row("z.txt").detailText, QStringLiteral("100 B"));

    // Activating a folder row expands it. The row counts as expanded and loading at once, while
    // its first page is still on the way.
    h.state->activateRow(QStringLiteral("docs"));
    auto page = h.take();
    EXPECT_EQ(page.request.category(), kAll);
    EXPECT_EQ(page.request.parentrelativepath(), "docs");
    EXPECT_EQ(page.request.offset(), 0u);
    EXPECT_TRUE(h.row("docs").loading);
    EXPECT_TRUE(h.row("docs").expanded);

    // docs/a.txt comes twice in one page and gets one row. The children go between docs and its
    // next sibling z.txt, and since there is more to fetch, a status row closes the folder's own
    // list.
    h.answer(page, {{fileItem("docs/a.txt"), folderItem("docs/sub"), fileItem("docs/a.txt")}, 50, true});
    EXPECT_EQ(h.rowIds(), (QStringList{"docs", "docs/a.txt", "docs/sub", "status:docs", "z.txt"}));
    EXPECT_EQ(h.row("docs/a.txt").depth, 1);
    EXPECT_EQ(h.row("status:docs").kind, DetailTreeRow::statusLoadMore);

    // The status row is the folder's paging control: activating it requests the next page from
    // offset 50, and the same row shows the loading state until the answer comes.
    h.state->activateRow(QStringLiteral("status:docs"));
    auto more = h.take();
    EXPECT_EQ(more.request.offset(), 50u);
    EXPECT_EQ(h.row("status:docs").kind, DetailTreeRow::statusLoading);
    // docs/sub returns, this time as a file. Its key is taken, so the first item stays, and it can
    // still be expanded as a folder further down. This answer ends the paging, which removes the
    // status row.
    h.answer(more, {{fileItem("docs/sub"), fileItem("docs/b.txt")}, 52, false});
    EXPECT_EQ(h.rowIds(), (QStringList{"docs", "docs/a.txt", "docs/sub", "docs/b.txt", "z.txt"}));

    // Collapsing removes the rows and keeps them: expanding again asks nothing.
    h.state->toggleDirectory(QStringLiteral("docs"));
    pumpQueued();
    EXPECT_EQ(h.rowIds(), (QStringList{"docs", "z.txt"}));
    const int before = h.sent();
    h.state->toggleDirectory(QStringLiteral("docs"));
    pumpQueued();
    EXPECT_EQ(h.sent(), before);
    EXPECT_EQ(h.rowIds().size(), 5);

    // A nested folder with nothing in it says so.
    h.state->toggleDirectory(QStringLiteral("docs/sub"));
    h.answer(h.take(), {{}, 0, false});
    EXPECT_EQ(h.row("status:docs/sub").kind, DetailTreeRow::statusEmpty);
    // The status row has the depth of its folder: docs/sub sits directly inside docs, at depth 1
    // like docs/a.txt.
    EXPECT_EQ(h.row("status:docs/sub").depth, 1);
}

TEST(TransferDetailPage, FailedFolderRetriesOnlyWhenAsked)
{
    DetailPageHarness h;
    h.start();
    h.answer(h.take(), {{folderItem("docs")}, 1, false, kAll, 0, 0, 1});
    h.state->toggleDirectory(QStringLiteral("docs"));
    h.take().fail();
    pumpQueued();
    EXPECT_EQ(h.row("status:docs").kind, DetailTreeRow::statusRetry);

    // Collapsing and expanding asks again while no list exists.
    h.state->toggleDirectory(QStringLiteral("docs"));
    // The first toggle collapses the folder and this one expands it, which sends a new request. It
    // starts at offset 0 because no page has been received.
    h.state->toggleDirectory(QStringLiteral("docs"));
    auto again = h.take();
    EXPECT_EQ(again.request.offset(), 0u);
    again.fail();
    pumpQueued();
    // The second failure brings the Retry row back, so the other way of asking again can be tried:
    // activating that row.
    h.state->activateRow(QStringLiteral("status:docs"));
    h.answer(h.take(), {{fileItem("docs/a.txt")}, 1, false});
    EXPECT_EQ(h.rowIds(), (QStringList{"docs", "docs/a.txt"}));
}

TEST(TransferDetailPage, FolderPagingStopsWhenTheOffsetDoesNotAdvance)
{
    DetailPageHarness h;
    h.start();
    h.answer(h.take(), {{folderItem("docs")}, 1, false});
    h.state->toggleDirectory(QStringLiteral("docs"));
    // The next offset equals the requested one, 0, so paging ends although the reply says there is
    // more. The item that did arrive is kept.
    h.answer(h.take(), {{fileItem("docs/a.txt")}, 0, true});
    EXPECT_EQ(h.rowIds(), (QStringList{"docs", "docs/a.txt"})); // no "Load more"
}

TEST(TransferDetailPage, AFolderInsideItselfIsNotOpenedTwice)
{
    DetailPageHarness h;
    h.start();
    h.answer(h.take(), {{folderItem("loop")}, 1, false});
    h.state->toggleDirectory(QStringLiteral("loop"));
    // The folder's only child has the same path as the folder itself. It gets the id loop#2, which
    // keeps row ids unique, and it is not shown as expanded just because loop is; otherwise the
    // list would nest without end.
    h.answer(h.take(), {{folderItem("loop")}, 1, false});
    EXPECT_EQ(h.rowIds(), (QStringList{"loop", "loop#2"}));
}

TEST(TransferDetailPage, TabsByCounts)
{
    struct Case {
        uint32_t media, files, folders;
        QList<int> tabs;
    };
    // Tabs appear only when at least two kinds have items, and then All comes first. Three files
    // alone give no tabs, while two media items and one folder give All, media and folder, leaving
    // out the empty file tab.
    const Case cases[] = {
        {0, 3, 0, {}},
        {2, 0, 1, {kAll, kMedia, kFolder}},
        {1, 1, 1, {kAll, kMedia, kFile, kFolder}},
        {0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        DetailPageHarness h;
        h.start();
        // The reply has no items at all, so the tabs can only come from its three counts.
        h.answer(h.take(), {{}, 0, false, kAll, c.media, c.files, c.folders});
        QList<int> tabs;
        for (const QVariant& tab : h.state->tabs())
            tabs << tab.toMap().value("category").toInt();
        EXPECT_EQ(tabs, c.tabs) << c.media << "/" << c.files << "/" << c.folders;
    }
}

// An interrupted receive: badges on rows, the grid gives way to the tree, and opening an item
// that did not arrive explains why.
TEST(TransferDetailPage, IncompleteReceive)
{
    QTemporaryDir dir;
    const QString there = dir.filePath("here.txt");
    writeFile(there, "x");
    struct Case {
        core2host_entity::TransferStatus status;
        bool completed;
        QString localPath;
        // Empty when the item is expected to open instead of explaining itself.
        QString toast;
        ToastSinkKind kind;
    };
    const auto& texts = t().transferPreview();
    // In the first two rows the file exists on disk, yet it is not opened because the item is not
    // marked as completed. The toast is then an error for a failed transfer and info for a
    // cancelled one. A completed item whose file is gone gives an error even after a cancel, and
    // one whose file is still there opens.
    const Case cases[] = {
        {core2host_entity::TRANSFER_STATUS_FAILED, false, there, texts.receiveIncompleteFileUnavailable(),
         ToastSinkKind::error},
        {core2host_entity::TRANSFER_STATUS_CANCELLED, false, there, texts.receiveIncompleteFileUnavailable(),
         ToastSinkKind::info},
        {core2host_entity::TRANSFER_STATUS_CANCELLED, true, dir.filePath("gone.txt"),
         texts.receiveCompletedFileUnavailable(), ToastSinkKind::error},
        {core2host_entity::TRANSFER_STATUS_FAILED, true, there, {}, ToastSinkKind::error},
    };
    for (const Case& c : cases) {
        DetailPageHarness h;
        h.start(kMedia);
        TransferItemDetail item = fileItem("a.txt");
        item.set_transfercompleted(c.completed);
        item.set_localpath(c.localPath.toStdString());
        // Direction and status travel with the page reply, and together they make this an
        // incomplete receive. The category is media, which would otherwise show the grid.
        PageReply reply{{item}, 1, false, kMedia, 1, 1, 0, core2host::TRANSFER_DETAIL_DIRECTION_RECEIVE, c.status};
        h.answer(h.take(), reply);
        EXPECT_TRUE(h.state->incompleteReceive());
        EXPECT_FALSE(h.state->showsMediaGrid());
        EXPECT_EQ(h.row("a.txt").badge, c.completed ? DetailTreeRow::received : DetailTreeRow::notReceived);
        h.state->activateRow(QStringLiteral("a.txt"));
        pumpQueued();
        if (c.toast.isEmpty()) {
            EXPECT_TRUE(h.toasts.empty());
            EXPECT_EQ(h.actions->opened, QStringList{there});
        } else {
            ASSERT_EQ(h.toasts.size(), 1u);
            EXPECT_EQ(h.toasts[0].first, c.toast);
            EXPECT_EQ(h.toasts[0].second, c.kind);
            EXPECT_TRUE(h.actions->opened.isEmpty());
        }
    }
}

TEST(TransferDetailPage, ContextMenuEntriesAndChoices)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    writeFile(file, "x");
    DetailPageHarness h;
    h.start();
    TransferItemDetail present = fileItem("a.txt");
    present.set_localpath(file.toStdString());
    // This item gets no local path, which is what turns its reveal entry off and leaves out the
    // copy entry.
    TransferItemDetail nowhere = fileItem("b.txt");
    TransferItemDetail folder = folderItem("docs");
    folder.set_localpath(dir.path().toStdString());
    h.answer(h.take(), {{present, nowhere, folder}, 3, false});

    // Returns the menu of a row as "value=label" strings, with " (off)" added to disabled entries.
    // Old menus are cleared first, so the wait below cannot end on an earlier one.
    auto menuOf = [&h](const char* id) {
        h.menus.clear();
        h.state->requestContextMenu(QString::fromLatin1(id), 10, 20);
        EXPECT_TRUE(pumpUntil([&h] { return !h.menus.isEmpty(); }));
        QStringList entries;
        for (const QVariant& v : h.menus.value(0)) {
            const QVariantMap e = v.toMap();
            entries << e.value("value").toString() + "=" + e.value("label").toString() +
                    (e.value("enabled").toBool() ? "" : " (off)");
            EXPECT_EQ(e.value("height").toInt(), 48);
        }
        return entries;
    };
    EXPECT_EQ(menuOf("a.txt"), (QStringList{"open=Open", "reveal=Open original location", "copy=Copy path"}));
    EXPECT_EQ(menuOf("b.txt"), (QStringList{"open=Open", "reveal=Open original location (off)"}));
    EXPECT_EQ(menuOf("docs"), (QStringList{"open=Expand", "reveal=Open folder location", "copy=Copy path"}));

    h.state->chooseMenuEntry(QStringLiteral("a.txt"), QStringLiteral("copy"));
    pumpQueued();
    EXPECT_EQ(h.actions->copied, QStringList{file});
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_EQ(h.toasts[0].first, QStringLiteral("Path copied"));

    // The folder does exist; the recorded action is told to answer that the path is missing, which
    // has to end in an error toast.
    h.actions->revealResult = DesktopFileRevealResult::missingPath;
    h.state->chooseMenuEntry(QStringLiteral("docs"), QStringLiteral("reveal"));
    pumpQueued();
    ASSERT_EQ(h.actions->revealed.size(), 1);
    // The second value tells that the item was revealed as a folder.
    EXPECT_EQ(h.actions->revealed[0], std::make_pair(dir.path(), true));
    ASSERT_EQ(h.toasts.size(), 2u);
    EXPECT_EQ(h.toasts[1].first, t().transferDetail().originalLocationMissing());
    EXPECT_EQ(h.toasts[1].second, ToastSinkKind::error);

    // For a folder, open means expand, so this sends a request that has to be answered. Afterwards
    // the same entry reads Collapse.
    h.state->chooseMenuEntry(QStringLiteral("docs"), QStringLiteral("open"));
    h.answer(h.take(), {{}, 0, false});
    EXPECT_EQ(menuOf("docs").value(0), QStringLiteral("open=Collapse"));

    // Nothing happens once the page has closed.
    h.state->close();
    // Had this choice gone through, the list of copied paths would grow to two.
    h.state->chooseMenuEntry(QStringLiteral("a.txt"), QStringLiteral("copy"));
    h.menus.clear();
    h.state->requestContextMenu(QStringLiteral("a.txt"), 0, 0);
    pumpQueued();
    EXPECT_EQ(h.actions->copied.size(), 1);
    EXPECT_TRUE(h.menus.isEmpty());
}

TEST(TransferDetailPage, Keyboard)
{
    DetailPageHarness h;
    h.start();
    h.answer(h.take(), {{folderItem("docs"), fileItem("a.txt")}, 2, false});
    // The return value tells whether the row used the key; false leaves it unused, as for Left on
    // a folder with nothing to collapse.
    EXPECT_FALSE(h.state->handleRowKey(QStringLiteral("docs"), Qt::Key_Left)); // collapsed already
    EXPECT_TRUE(h.state->handleRowKey(QStringLiteral("docs"), Qt::Key_Right));
    h.answer(h.take(), {{fileItem("docs/x")}, 1, false});
    EXPECT_FALSE(h.state->handleRowKey(QStringLiteral("docs"), Qt::Key_Right)); // expanded already
    EXPECT_TRUE(h.state->handleRowKey(QStringLiteral("docs"), Qt::Key_Left));
    pumpQueued();
    EXPECT_FALSE(h.state->isExpanded(QStringLiteral("docs")));
    // Space does nothing on a file row, while Return opens the file, so one opened item is
    // expected at the end.
    EXPECT_FALSE(h.state->handleRowKey(QStringLiteral("a.txt"), Qt::Key_Space));
    EXPECT_TRUE(h.state->handleRowKey(QStringLiteral("a.txt"), Qt::Key_Return));
    pumpQueued();
    EXPECT_EQ(h.actions->opened.size(), 1);
}

TEST(TransferDetailPage, TilesShowTheCoreOrTheMadeThumbnail)
{
    QTemporaryDir dir;
    const QString image = dir.filePath("p.jpg");
    writeFile(image, "x");
    DetailPageHarness h;
    std::vector<std::shared_ptr<Gate>> gates;
    QStringList asked;
    // Each call notes what was asked and then waits on a gate of its own. That keeps the thumbnail
    // unfinished until the test opens the gate, so the tile can be checked before and after.
    h.state->setPreviewBuilderForTesting([&](PreviewEntry entry, QString session) -> QCoro::Task<QString> {
        asked << entry.localPath + " @" + session;
        auto gate = std::make_shared<Gate>();
        gates.push_back(gate);
        co_await gate->wait();
        co_return QStringLiteral("/thumbs/p.png");
    });
    QAbstractItemModelTester tester(h.state->mediaModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    h.start(kMedia);
    h.answer(h.take(), {{mediaItem("p.jpg", image, dir.filePath("missing.png"))}, 1, false, kMedia, 1});
    ASSERT_TRUE(h.state->showsMediaGrid());
    ASSERT_EQ(h.state->mediaModel()->count(), 1);
    // The core's preview file first (gone: the tile draws its error icon), then the made one.
    EXPECT_EQ(h.state->mediaModel()->items()[0].shownPath, dir.filePath("missing.png"));
    h.state->requestThumbnail(QStringLiteral("p.jpg"));
    // A second request for the same tile while the first is still running must not start another
    // build, so one entry is expected. The session name ends in the transfer id, 42.
    h.state->requestThumbnail(QStringLiteral("p.jpg"));
    pumpQueued();
    EXPECT_EQ(asked, QStringList{image + " @transfer_detail_42"});
    gates[0]->open();
    pumpQueued();
    EXPECT_EQ(h.state->mediaModel()->items()[0].shownPath, QStringLiteral("/thumbs/p.png"));
}

// A category change empties the rows and tiles before any view hears of it: a tile of the old
// tab asking for its thumbnail then finds nothing, never an item that is gone.
TEST(TransferDetailPage, ViewsNeverSeeRowsOfTheOldCategory)
{
    DetailPageHarness h;
    int built = 0;
    h.state->setPreviewBuilderForTesting([&](PreviewEntry, QString) -> QCoro::Task<QString> {
        ++built;
        co_return QString();
    });
    QStringList seen;
    // Limits the handler below to signals sent during the category change itself; rows shown by
    // later replies are legitimate.
    bool switching = false;
    // Acts like an eager view: on each change it asks for the thumbnail of every tile it finds and
    // activates it. The signal is delivered directly, so this runs inside selectCategory, at the
    // moment when old rows could still be there.
    QObject::connect(h.state.get(), &TransferDetailPageState::stateChanged, h.state.get(), [&] {
        if (!switching)
            return;
        for (const DetailMediaTile& tile : h.state->mediaModel()->items()) {
            // The tail cell is a loading or retry marker, not an item of a category, so it may be
            // present.
            if (tile.isTail)
                continue;
            seen << tile.id;
            h.state->requestThumbnail(tile.id);
            h.state->activateTile(tile.id);
        }
        for (const DetailTreeRow& row : h.state->treeModel()->items())
            seen << row.id;
    });
    const QString local = QStringLiteral("/nowhere/a.jpg");
    h.start();
    h.answer(h.take(),
             {{mediaItem("a.jpg", local), mediaItem("b.jpg", local), fileItem("c.txt")}, 3, false, kAll, 2, 1});
    // Leaves the All list for media, then goes to files and back to media, so both the tiles and
    // the tree rows have something old to get rid of.
    for (const auto category : {kMedia, kFile, kMedia}) {
        SCOPED_TRACE(int(category));
        seen.clear();
        switching = true;
        h.state->selectCategory(category);
        switching = false;
        EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char(' ')).toStdString();
        auto page = h.take();
        if (category == kMedia)
            h.answer(page, {{mediaItem("a.jpg", local), mediaItem("b.jpg", local)}, 2, false, kMedia, 2, 1});
        else
            h.answer(page, {{fileItem("c.txt")}, 1, false, kFile, 2, 1});
    }
    EXPECT_EQ(h.rowIds(), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(h.actions->opened.isEmpty());
    EXPECT_EQ(built, 0); // the tiles were empty when asked
}

// The list ends in a spinner row while a further page loads and in a Retry row after it failed;
// the grid has the same last cell, also before its first tile.
TEST(TransferDetailPage, TailFollowsTheTopLevelPaging)
{
    DetailPageHarness h;
    QAbstractItemModelTester tester(h.state->treeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    h.start(kMedia);
    auto first = h.take();
    const QString tail = TransferDetailPageState::tailId();
    EXPECT_TRUE(h.rowIds().isEmpty()); // the tree centres its spinner instead
    // Before the first answer the grid already holds its tail cell, while the tree has no rows at
    // all.
    ASSERT_EQ(h.state->mediaModel()->count(), 1);
    EXPECT_TRUE(h.state->mediaModel()->items()[0].isTail);
    // Once the page has arrived the tail is gone, although more can be fetched: it shows up only
    // while a further page loads or after it failed.
    h.answer(first, {{mediaItem("a.jpg")}, 1, true, kMedia, 2});
    EXPECT_EQ(h.rowIds(), QStringList{"a.jpg"});
    EXPECT_EQ(h.state->mediaModel()->count(), 1);

    h.state->viewExtentChanged(0);
    auto second = h.take();
    EXPECT_EQ(h.rowIds(), (QStringList{"a.jpg", tail}));
    EXPECT_EQ(h.row(tail).kind, DetailTreeRow::tailLoading);
    second.fail();
    pumpQueued();
    EXPECT_EQ(h.row(tail).kind, DetailTreeRow::tailRetry);
    EXPECT_FALSE(h.state->mediaModel()->items().back().tailLoading);
    // Activating the tail cell retries the failed page. The request goes on from offset 1, where
    // the first page ended, and a.jpg stays in the list.
    h.state->activateTile(tail);
    auto retry = h.take();
    EXPECT_EQ(retry.request.offset(), 1u);
    h.answer(retry, {{mediaItem("b.jpg")}, 2, false, kMedia, 2});
    EXPECT_EQ(h.rowIds(), (QStringList{"a.jpg", "b.jpg"}));
}
