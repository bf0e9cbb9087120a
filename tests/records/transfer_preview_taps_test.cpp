// Taps on a card's preview section, inside and outside a navigation scope.
#include "foundation/platform/file_launcher.h"
#include "foundation/toast_sink.h"
#include "records/transfer_preview_taps.h"
#include "records_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using C = TransferPreviewCardContext;
using O = PreviewTapOutcome;

// Replaces the platform launcher and notes what was to be shown in the file manager. A folder
// request is recorded with a trailing slash, so one string tells both the path and how it was
// opened.
class RecordingLauncher final : public FileLauncher {
public:
    QStringList revealed;
    bool succeed = true;
    std::shared_ptr<test::Gate> hold; // when set, answers once it opens
    QCoro::Task<OpenFileAnswer> openWithType(QString, QString) override { co_return OpenFileAnswer{}; }
    QCoro::Task<void> share(QString, QString) override { co_return; }
    QCoro::Task<RevealAnswer> reveal(QString path, bool asFolder) override
    {
        // Recorded before the wait, so a test can tell that the call has begun while its answer is
        // still held back.
        revealed << path + (asFolder ? "/" : "");
        // The local copy keeps the gate alive while this coroutine is suspended on it, even if the
        // member is changed meanwhile.
        if (auto gate = hold)
            co_await gate->wait();
        co_return RevealAnswer{succeed, succeed ? 0 : 3};
    }
};

// Puts a toast recorder and the recording launcher in place for each test and creates one real
// file, a.txt. Both are installed globally and the toast recorder captures the fixture, so they
// have to be removed before it is destroyed.
class PreviewTapsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ToastSink::install([this](const QString& text, ToastSinkKind kind, int) { toasts.push_back({text, kind}); });
        FileLauncher::setInstance(launcher);
        QFile f(dir.filePath("a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    void TearDown() override
    {
        ToastSink::install({});
        FileLauncher::setInstance(nullptr);
    }

    // Builds one preview row in the shape the taps expect: an id, and an entry with the local path
    // and its folder and media marks.
    QVariantMap row(QString id, QString path, bool folder = false, bool media = false)
    {
        return {{"id", id}, {"entry", QVariantMap{{"localPath", path}, {"isDirectory", folder}, {"isMedia", media}}}};
    }

    std::vector<std::pair<QString, ToastSinkKind>> toasts;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    QTemporaryDir dir;
    TransferPreviewTaps taps;
};

TEST_F(PreviewTapsTest, insideAScopeInProgressCardsOnlyTellAndFinishedOnesOpen)
{
    const QVariantList rows{row("1:a.txt:1:false", dir.filePath("a.txt"))};
    // Each context gets three taps, on a list row, on a tile and on the summary, and each tap must
    // give one toast.
    for (C c : {C::receiveTransferring, C::receiveWaiting, C::sendPaused}) {
        toasts.clear();
        EXPECT_EQ(taps.itemTap(int(c), true, rows, "1:a.txt:1:false", false, &taps), int(O::handled));
        EXPECT_EQ(taps.itemTap(int(c), true, rows, "0", true, &taps), int(O::handled));
        EXPECT_EQ(taps.summaryTap(int(c), true, true), int(O::handled));
        ASSERT_EQ(toasts.size(), 3u);
        for (const auto& [text, kind] : toasts) {
            EXPECT_EQ(text, "You can browse these items when the transfer is complete.");
            EXPECT_EQ(kind, ToastSinkKind::info);
        }
    }
    toasts.clear();
    // The copy exists on disk, but inside a scope a finished card asks for its category to be
    // opened and leaves the launcher alone.
    for (C c : {C::receiveCompleted, C::receiveFailed, C::sendCanceled}) {
        EXPECT_EQ(taps.itemTap(int(c), true, rows, "1:a.txt:1:false", false, &taps), int(O::openCategory));
        EXPECT_EQ(taps.summaryTap(int(c), true, true), int(O::openCategory));
    }
    EXPECT_TRUE(toasts.empty());
    EXPECT_TRUE(launcher->revealed.isEmpty());
}

TEST_F(PreviewTapsTest, outsideAScopeSummaryTapsCallTheFallback)
{
    // With a fallback at hand it is called for an unfinished card too, without a toast.
    for (C c : {C::receiveTransferring, C::receiveCompleted})
        EXPECT_EQ(taps.summaryTap(int(c), false, true), int(O::fallback));
    // Without a fallback an in-progress card still tells; a finished one does nothing.
    EXPECT_EQ(taps.summaryTap(int(C::receivePaused), false, false), int(O::handled));
    EXPECT_EQ(taps.summaryTap(int(C::sendCompleted), false, false), int(O::notHandled));
    // Of the four summary taps only the paused one without a fallback has told the user anything.
    ASSERT_EQ(toasts.size(), 1u);
}

TEST_F(PreviewTapsTest, outsideAScopeAMissingCopyToastsByContext)
{
    struct Case {
        C context;
        bool media;
        QString text;
        ToastSinkKind kind;
    } cases[] = {
        {C::receivePaused, true, "Receiving is paused. Resume it before viewing this item.", ToastSinkKind::warning},
        {C::receiveCanceled, false, "This file wasn't fully received. Ask the sender to resend it.",
         ToastSinkKind::info},
        {C::receiveFailed, false, "This file wasn't fully received. Ask the sender to resend it.",
         ToastSinkKind::error},
        {C::receiveWaiting, true, "This item hasn't been received. Accept the transfer first.", ToastSinkKind::info},
        {C::sendWaiting, false, "This file is no longer available. Select it again to send.", ToastSinkKind::error},
        {C::sendCompleted, true, "This item can no longer be viewed here. Check Photos.", ToastSinkKind::error},
    };
    // No row has a file on disk, so the context alone picks the text and the kind. A receive that
    // failed or was cancelled shares one text but differs in kind.
    for (const Case& c : cases) {
        toasts.clear();
        const QVariantList items{row("0", dir.filePath("gone.jpg"), false, c.media)};
        // A media case taps the tile at position 0. The others pass an unknown row id, which falls
        // back to the first row, the only one here.
        EXPECT_EQ(taps.itemTap(int(c.context), false, items, c.media ? "0" : "x", c.media, &taps), int(O::handled));
        ASSERT_EQ(toasts.size(), 1u) << c.text.toStdString();
        EXPECT_EQ(toasts[0].first, c.text);
        EXPECT_EQ(toasts[0].second, c.kind);
    }
    EXPECT_TRUE(launcher->revealed.isEmpty());
}

TEST_F(PreviewTapsTest, outsideAScopeAnExistingItemIsShownInTheFileManager)
{
    // The row with the missing copy comes first on purpose: a tap that wrongly fell back to it
    // would toast instead of revealing a.txt.
    const QVariantList rows{row("1:b:1:false", dir.filePath("missing")), row("2:a.txt:1:false", dir.filePath("a.txt")),
                            row("3:d:0:true", dir.path(), true)};
    EXPECT_EQ(taps.itemTap(int(C::receiveCompleted), false, rows, "2:a.txt:1:false", false, &taps), int(O::handled));
    ASSERT_TRUE(test::pumpUntil([&] { return launcher->revealed.size() == 1; }));
    EXPECT_EQ(launcher->revealed[0], dir.filePath("a.txt"));
    EXPECT_EQ(taps.itemTap(int(C::sendCompleted), false, rows, "3:d:0:true", false, &taps), int(O::handled));
    ASSERT_TRUE(test::pumpUntil([&] { return launcher->revealed.size() == 2; }));
    EXPECT_EQ(launcher->revealed[1], dir.path() + "/");
    // An unknown row id falls back to the first row, whose copy is gone.
    EXPECT_EQ(taps.itemTap(int(C::receiveCompleted), false, rows, "9:z:0:false", false, &taps), int(O::handled));
    // The two successful reveals above gave no toast, so this one belongs to the missing first
    // row.
    ASSERT_EQ(toasts.size(), 1u);
    // A tile position that does not parse or lies outside does nothing.
    EXPECT_EQ(taps.itemTap(int(C::receiveCompleted), false, rows, "x", true, &taps), int(O::notHandled));
    // Three rows have the positions 0 to 2, so 3 is just past the end.
    EXPECT_EQ(taps.itemTap(int(C::receiveCompleted), false, rows, "3", true, &taps), int(O::notHandled));

    // A file manager that fails says so, unless the section went away meanwhile.
    launcher->succeed = false;
    toasts.clear();
    taps.itemTap(int(C::receiveCompleted), false, rows, "2:a.txt:1:false", false, &taps);
    ASSERT_TRUE(test::pumpUntil([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0].first, "Unable to open this item.");
    toasts.clear();
    launcher->hold = std::make_shared<test::Gate>();
    {
        // The object that the tap is bound to. It is destroyed at the end of this block while the
        // reveal is still waiting on the gate.
        QObject section;
        taps.itemTap(int(C::receiveCompleted), false, rows, "2:a.txt:1:false", false, &section);
        // The fourth reveal: two that succeeded, one that failed and this one. The tap that fell
        // back to the missing row never reached the launcher.
        ASSERT_TRUE(test::pumpUntil([&] { return launcher->revealed.size() == 4; }));
    }
    // The launcher still answers with a failure, but the section is gone, so no toast may follow.
    launcher->hold->open();
    test::pumpQueued();
    EXPECT_TRUE(toasts.empty());
}

} // namespace
} // namespace pelu
