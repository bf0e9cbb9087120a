// The selection holder over real files in a temporary folder.
#include "transfer/transfer_selection_controller.h"

#include "test_files.h"
#include "test_gate.h"
#include "transfer_test_support.h"

#include "files/preview_facade.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using testing::await;

// Drives the selection controller over real files and compares its state after each step: the item
// paths, the notice with its id, the processing flags and the chosen device. The fixture gives a
// test its own folder and its own controller, so notice ids start over from test to test. Adding,
// clearing and revealing return tasks, which await runs to their end on the event loop before the
// state is read. One test holds path resolution at a gate instead, to look at the state halfway
// through an add.
class Selection : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.path();
        test::writeFile(root + "/a.txt", "a");
        test::writeFile(root + "/b.txt", "bb");
        test::writeFile(root + "/folder/inner.txt", "x");
    }
    QStringList paths() const
    {
        QStringList out;
        for (const auto& item : controller.state().items)
            out << item.path;
        return out;
    }
    QString noticeText() const { return controller.state().notice ? controller.state().notice->message : QString(); }
    // Without a notice the id reads as 0, which differs from the 1 that the first notice gets.
    int noticeId() const { return controller.state().notice ? controller.state().notice->id : 0; }

    QTemporaryDir dir;
    QString root;
    TransferSelectionController controller;
};

TEST_F(Selection, AddsTrimmedNewPathsOnceWithFoldersFirstAndCountsNotices)
{
    // Trimming turns the first entry into the same path as the second, and the third trims to
    // nothing. Four inputs therefore leave two items, and the notice counts those two, not the
    // four.
    await(controller.addPaths({" " + root + "/a.txt\t", root + "/a.txt", "  ", root + "/b.txt"}, "文件"));
    EXPECT_EQ(paths(), (QStringList{root + "/a.txt", root + "/b.txt"}));
    EXPECT_EQ(noticeText(), "Added 2 items");
    EXPECT_EQ(noticeId(), 1);

    await(controller.addPaths({root + "/folder"}, "目录", true));
    // The folder came last but stands first, while the two files keep their order behind it.
    EXPECT_EQ(paths(), (QStringList{root + "/folder", root + "/a.txt", root + "/b.txt"}));
    EXPECT_EQ(controller.state().items[0].kind, TransferSelectedItemKind::directory);
    EXPECT_EQ(controller.state().items[0].sizeText, "1 B");
    // The directory flag is still set after the add has finished, whereas the selection flag is
    // already back to false.
    EXPECT_TRUE(controller.state().isProcessingDirectory);
    EXPECT_FALSE(controller.state().isProcessingSelection);
    EXPECT_EQ(controller.state().selectedResources()[0], (TransferSelectedResource{root + "/folder", true}));

    // Equal messages in a row are still two notices.
    for (int expectedId : {3, 4}) {
        // The two earlier adds used ids 1 and 2, so these get 3 and 4 although nothing is added
        // and the text stays the same.
        await(controller.addPaths({root + "/a.txt", " "}, "拖拽"));
        EXPECT_EQ(noticeText(), "No new items added");
        EXPECT_EQ(noticeId(), expectedId);
    }
    EXPECT_EQ(controller.state().items.size(), 3);
}

TEST_F(Selection, IgnoresInputWhileSendingOrResolving)
{
    await(controller.addPaths({root + "/a.txt"}, "文件"));
    controller.selectDevice("dev");
    controller.setSending(true);
    // A full copy, so that the comparison below also catches a changed notice or flag, not just a
    // changed list.
    const TransferSelectionState before = controller.state();
    await(controller.addPaths({root + "/b.txt"}, "文件"));
    controller.selectDevice("other");
    EXPECT_EQ(controller.state(), before);
    EXPECT_FALSE(controller.state().canSend());
    controller.setSending(false);
    // Sending is possible again without choosing a device anew: the ignored calls have cost
    // neither the item nor the device.
    EXPECT_TRUE(controller.state().canSend());
}

// Resolutions wait until the test lets them go.
class GatedFileOps final : public TransferFileOpsService {
public:
    QCoro::Task<TransferResolvedPath> resolvePath(QString path) const override
    {
        // Counted before the wait, so a test can tell that a resolution has started while it is
        // still held at the gate.
        ++waiting;
        co_await gate.wait();
        co_return co_await TransferFileOpsService::resolvePath(path);
    }
    mutable int waiting = 0;
    mutable testing::Gate gate;
};

TEST_F(Selection, ACallWhileAnotherResolvesChangesNothing)
{
    GatedFileOps ops;
    TransferSelectionController gated(ops, std::make_unique<PreviewFacade>());
    bool firstDone = false;
    // The task cannot be awaited here, as it finishes only after the gate opens further down. The
    // flag lives on the stack, so the shared pointer gets a deleter that does nothing; the default
    // one would delete a local variable.
    auto first = testing::markDone(gated.addPaths({root + "/b.txt", root + "/a.txt"}, "文件"),
                                   std::shared_ptr<bool>(&firstDone, [](bool*) {}));
    ASSERT_TRUE(test::pumpUntil([&] { return ops.waiting == 1; }));
    EXPECT_TRUE(gated.state().isProcessingSelection);
    EXPECT_EQ(gated.state().processingItemCount, 2);
    EXPECT_FALSE(gated.state().canSend());
    // This call is awaited with the gate still closed. If it went on to resolve its folder it
    // would hang at the gate and await would throw, so it has to return early.
    await(gated.addPaths({root + "/folder"}, "拖拽"));
    ops.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return firstDone; }));
    QStringList added;
    for (const auto& item : gated.state().items)
        added << item.path;
    // The files stay in the order given, b before a, and the folder of the second call is absent.
    EXPECT_EQ(added, (QStringList{root + "/b.txt", root + "/a.txt"}));
    EXPECT_FALSE(gated.state().isProcessingSelection);
}

TEST_F(Selection, ClipboardPayloadFilesWinOverTextAndTextBecomesTheClipboardText)
{
    struct Case {
        QStringList files;
        QString text;
        QStringList items;
        std::optional<QString> clipboardText;
        QString notice;
    };
    // The rows in turn: files win over "hello", and their duplicate and blank entries drop out;
    // plain text is trimmed at its ends but keeps its inner line break; blank text gives just a
    // notice; lines that look like paths but lead nowhere are not kept as clipboard text; a quoted
    // path counts without its quotes, and the prose beside it is dropped.
    const Case cases[] = {
        {{root + "/a.txt", " " + root + "/a.txt", ""}, "hello", {root + "/a.txt"}, {}, "Added 1 items"},
        {{}, "  hello\nworld ", {}, "hello\nworld", "Clipboard text added"},
        {{}, "   ", {}, {}, "No recognizable file path in the clipboard"},
        {{}, root + "/gone.txt\nfile://" + root + "/also-gone", {}, {}, "Path not found"},
        {{}, "\"" + root + "/b.txt\"\nsome prose", {root + "/b.txt"}, {}, "Added 1 items"},
    };
    for (const Case& c : cases) {
        TransferSelectionController fresh;
        await(fresh.addPathsFromClipboardPayload(c.files, c.text));
        QStringList items;
        for (const auto& item : fresh.state().items)
            items << item.path;
        EXPECT_EQ(items, c.items) << c.text.toStdString();
        EXPECT_EQ(fresh.state().clipboardText, c.clipboardText) << c.text.toStdString();
        // Stops the test before the next line dereferences an empty optional.
        ASSERT_TRUE(fresh.state().notice.has_value()) << c.text.toStdString();
        EXPECT_EQ(fresh.state().notice->message, c.notice);
    }

    // A later text replaces the earlier one; removing it is one notice, removing again none.
    await(controller.addPathsFromClipboardPayload({}, "first"));
    await(controller.addPathsFromClipboardPayload({}, "second"));
    EXPECT_EQ(controller.state().clipboardText, "second");
    controller.removeClipboardText();
    EXPECT_EQ(noticeText(), "Clipboard text removed");
    // The message would read the same after a second notice, so the id is what shows that none was
    // made.
    const int id = noticeId();
    controller.removeClipboardText();
    EXPECT_EQ(noticeId(), id);
}

TEST_F(Selection, DeviceTogglesOnlyWithSomethingToSend)
{
    controller.selectDevice("dev");
    EXPECT_FALSE(controller.state().selectedDeviceId.has_value());
    // Clipboard text alone is enough to make a device selectable, without any file.
    controller.setClipboardText("t");
    controller.selectDevice("dev");
    EXPECT_EQ(controller.state().selectedDeviceId, "dev");
    const auto notice = controller.state().notice;
    // Choosing the selected device again deselects it, and the notice stays as it was.
    controller.selectDevice("dev");
    EXPECT_FALSE(controller.state().selectedDeviceId.has_value());
    EXPECT_EQ(controller.state().notice, notice);
}

TEST_F(Selection, RemovesAndClearsWithNoticesOnlyWhenSomethingChanged)
{
    await(controller.addPaths({root + "/a.txt", root + "/b.txt"}, "文件"));
    // Expanded first, so that the test can tell a removal that misses, which keeps it, from a real
    // one, which resets it.
    controller.setMediaExpanded();
    int id = noticeId();
    controller.removeItem(root + "/missing.txt");
    EXPECT_EQ(noticeId(), id);
    EXPECT_TRUE(controller.state().mediaExpanded);

    controller.removeItem(root + "/a.txt");
    EXPECT_EQ(noticeText(), "Removed a.txt");
    EXPECT_FALSE(controller.state().mediaExpanded);

    controller.selectDevice("dev");
    // With false the clear posts no notice of its own and also drops the earlier "Removed a.txt".
    await(controller.clearSelection(false));
    EXPECT_TRUE(controller.state().items.isEmpty());
    EXPECT_FALSE(controller.state().selectedDeviceId.has_value());
    EXPECT_FALSE(controller.state().notice.has_value());

    await(controller.clearSelection());
    EXPECT_FALSE(controller.state().notice.has_value());

    controller.setClipboardText("t");
    // Read after the text is set, so that a notice from that call cannot pass for the one from
    // clearing.
    id = noticeId();
    await(controller.clearSelection());
    EXPECT_EQ(noticeText(), "Selection cleared");
    EXPECT_GT(noticeId(), id);
}

// Clearing lets go of the room the items took, not only of the items.
TEST_F(Selection, ClearingGivesBackTheStorageOfItsItems)
{
    QStringList many;
    for (int i = 0; i < 400; ++i) {
        many << root + "/many/f" + QString::number(i) + ".txt";
        test::writeFile(many.last(), "x");
    }
    await(controller.addPaths(many, "文件"));
    ASSERT_EQ(controller.state().items.size(), 400);
    await(controller.clearSelection(false));
    EXPECT_TRUE(controller.state().items.isEmpty());
    // QList::clear() keeps the allocated capacity, so emptying the list that way would not bring
    // this to 0.
    EXPECT_EQ(controller.state().items.capacity(), 0);
}

TEST_F(Selection, PreviewReportsChangeOnlyTheirOwnItemAndStaleOnesAreIgnored)
{
    await(controller.addPaths({root + "/a.txt", root + "/b.txt"}, "文件"));
    controller._setPreviewState(root + "/b.txt", true, std::nullopt);
    EXPECT_TRUE(controller.state().items[1].loading);
    EXPECT_FALSE(controller.state().items[0].loading);
    // The "Added 2 items" notice is gone once a preview report has changed the state.
    EXPECT_FALSE(controller.state().notice.has_value());
    controller._setPreviewState(root + "/b.txt", false, QStringLiteral("/cache/b.jpg"));
    EXPECT_EQ(controller.state().items[1].previewPath, "/cache/b.jpg");
    // A report without a path keeps the preview already known instead of erasing it.
    controller._setPreviewState(root + "/b.txt", false, std::nullopt);
    EXPECT_EQ(controller.state().items[1].previewPath, "/cache/b.jpg");

    controller.removeItem(root + "/b.txt");
    const TransferSelectionState before = controller.state();
    int changes = 0;
    // Signals are counted as well, because an emission that leaves the state equal would slip past
    // the comparison.
    QObject::connect(&controller, &TransferSelectionController::stateChanged, [&] { ++changes; });
    controller._setPreviewState(root + "/b.txt", true, QStringLiteral("/cache/late.jpg"));
    EXPECT_EQ(controller.state(), before);
    EXPECT_EQ(changes, 0);
}

TEST_F(Selection, RevealNoticesFailures)
{
    EXPECT_EQ(await(controller.revealPath(QString())), RevealPathResult::emptyPath);
    EXPECT_EQ(noticeText(), "Path is empty");
    EXPECT_EQ(controller.state().notice->kind, TransferNoticeKind::error);
}

} // namespace
} // namespace pelu
