/*
 * Runs the open and reveal actions against real files in a temporary folder, with the platform
 * replaced by a scripted launcher. A test sets the launcher's answers, waits for the coroutine and
 * then compares the recorded calls, the collected toasts or the returned result. The launcher and
 * the toast sink are installed globally, so the fixture puts them in place before each test and
 * takes them out afterwards. The last two tests need none of this and check the size texts and
 * totals of receive records.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QTemporaryDir>

#include "files/preview_actions.h"
#include "foundation/toast_sink.h"
#include "test_files.h"

using namespace pelu;
using namespace pelu::test;
namespace pb = core2host_entity;

namespace {

// Answers from a script; records every call.
class FakeLauncher : public FileLauncher {
public:
    // Covers the ways an open can fail: a negative answer, either of two exception types, or a
    // file that disappears while the platform is busy.
    enum class Outcome { opened, notOpened, platformError, missingService, deleteFileThenFail };
    // Used up from the front, one entry per open call. Once the list is empty, further calls
    // answer notOpened.
    QList<Outcome> openOutcomes;
    bool shareThrows = false;
    // The second value is the exit code; the first is true when the reveal was confirmed. The
    // default is a success.
    RevealAnswer revealAnswer{true, 0};
    bool revealThrows = false;
    bool deleteOnReveal = false;
    QString fileToDelete;
    QStringList calls;

    // The parameters are taken by value because the coroutine suspends: its frame keeps its own
    // copies, where references could outlive the caller's strings.
    QCoro::Task<OpenFileAnswer> openWithType(QString path, QString mimeType) override
    {
        // Recorded before the suspension and before any throw, so failed attempts show up in the
        // list too.
        calls << QStringLiteral("open %1 %2").arg(QFileInfo(path).fileName(), mimeType);
        // The platform answers on a later turn of the event loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        const Outcome o = openOutcomes.isEmpty() ? Outcome::notOpened : openOutcomes.takeFirst();
        switch (o) {
        case Outcome::opened: co_return OpenFileAnswer{0, {}};
        case Outcome::notOpened: co_return OpenFileAnswer{3, QStringLiteral("no application")};
        case Outcome::platformError: throw PlatformError(QStringLiteral("E1"), QStringLiteral("broken"));
        case Outcome::missingService: throw MissingPlatformService("gone");
        // The file is removed before the failure is reported, so whoever looks for it after the
        // answer finds it gone.
        case Outcome::deleteFileThenFail: QFile::remove(path); co_return OpenFileAnswer{3, {}};
        }
        // Not reached by any of the enumerators above, which all return or throw.
        co_return OpenFileAnswer{};
    }
    QCoro::Task<void> share(QString path, QString subject) override
    {
        calls << QStringLiteral("share %1 %2").arg(QFileInfo(path).fileName(), subject);
        if (shareThrows)
            throw std::runtime_error("no share sheet");
        // This is the only coroutine keyword in the body. It makes the function a coroutine, so
        // the exception above reaches the caller when the task is awaited rather than at the call.
        co_return;
    }
    QCoro::Task<RevealAnswer> reveal(QString path, bool asFolder) override
    {
        calls << QStringLiteral("reveal %1 %2").arg(QFileInfo(path).fileName(), asFolder ? "folder" : "item");
        // The deletion comes first, so it can be combined with a throw as well as with an answer.
        if (deleteOnReveal)
            QFile::remove(path);
        if (revealThrows)
            throw std::runtime_error("cannot run");
        co_return revealAnswer;
    }
};

struct Toast {
    QString message;
    ToastSinkKind kind;
};

class PreviewActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The test keeps its own pointer to the same object, so it can change the script after the
        // launcher is installed.
        FileLauncher::setInstance(launcher);
        // The lambda captures the fixture, so it must not stay installed after the test; TearDown
        // replaces it with an empty one.
        ToastSink::install([this](const QString& m, ToastSinkKind k, int) { toasts.append({m, k}); });
        writeFile(file(), "hello");
    }
    void TearDown() override
    {
        FileLauncher::setInstance(nullptr);
        ToastSink::install({});
    }
    QString file() const { return dir.path() + QStringLiteral("/notes.txt"); }

    QTemporaryDir dir;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    QList<Toast> toasts;
};

using O = FakeLauncher::Outcome;

TEST_F(PreviewActionsTest, OpenFollowsItsFallbacks)
{
    const struct {
        const char* name;
        QList<O> outcomes;
        bool shareThrows;
        QStringList calls;
        QList<std::pair<const char*, ToastSinkKind>> toasts;
    } cases[] = {
        {"opened at once", {O::opened}, false, {"open notes.txt text/plain"}, {}},
        {"generic opener",
         {O::notOpened, O::opened},
         false,
         {"open notes.txt text/plain", "open notes.txt */*"},
         {{"Default app failed; switched to a generic opener", ToastSinkKind::info}}},
        {"share sheet",
         {O::platformError, O::missingService},
         false,
         {"open notes.txt text/plain", "open notes.txt */*", "share notes.txt Open file"},
         {{"Share panel opened. Choose an app that can open this file.", ToastSinkKind::info}}},
        {"nothing works",
         {O::notOpened, O::notOpened},
         true,
         {"open notes.txt text/plain", "open notes.txt */*", "share notes.txt Open file"},
         {{"Unable to open this item.", ToastSinkKind::error}}},
        {"deleted meanwhile",
         {O::deleteFileThenFail},
         false,
         {"open notes.txt text/plain"},
         {{"Can't find this item. It may have been moved or deleted.", ToastSinkKind::error}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row deletes the file and all rows share one fixture, so the file, the calls and
        // the toasts are reset each time.
        writeFile(file(), "hello");
        launcher->calls.clear();
        launcher->openOutcomes = c.outcomes;
        launcher->shareThrows = c.shareThrows;
        toasts.clear();
        QCoro::waitFor(PreviewActionDispatcher::openFile(file(), nullptr));
        EXPECT_EQ(launcher->calls, c.calls);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // same position.
        ASSERT_EQ(toasts.size(), c.toasts.size());
        for (qsizetype i = 0; i < toasts.size(); ++i) {
            EXPECT_EQ(toasts[i].message, QString::fromUtf8(c.toasts[i].first));
            EXPECT_EQ(toasts[i].kind, c.toasts[i].second);
        }
    }
}

TEST_F(PreviewActionsTest, MissingFilesFoldersAndGoneScreens)
{
    QDir().mkpath(dir.path() + QStringLiteral("/folder"));
    // A folder is treated like a missing file by openFile, and the check after the loop shows that
    // the launcher was not asked in either case.
    for (const QString& path : {dir.path() + QStringLiteral("/missing.txt"), dir.path() + QStringLiteral("/folder")}) {
        toasts.clear();
        QCoro::waitFor(PreviewActionDispatcher::openFile(path, nullptr));
        ASSERT_EQ(toasts.size(), 1);
        EXPECT_EQ(toasts[0].message, QStringLiteral("Can't find this item. It may have been moved or deleted."));
    }
    EXPECT_TRUE(launcher->calls.isEmpty());

    // A screen that went away, or is hidden, gets no toast.
    toasts.clear();
    QObject hidden;
    hidden.setProperty("visible", false);
    // The same script gives an info toast in the generic opener case, so the silence here comes
    // from the hidden screen and not from the outcome.
    launcher->openOutcomes = {O::notOpened, O::opened};
    QCoro::waitFor(PreviewActionDispatcher::openFile(file(), &hidden));
    EXPECT_TRUE(toasts.isEmpty());
    auto* screen = new QObject;
    launcher->openOutcomes = {O::notOpened, O::opened};
    auto task = PreviewActionDispatcher::openFile(file(), screen);
    // The launcher suspends before it answers, so the screen is gone by the time a toast would be
    // due. The action must notice this rather than use the old pointer.
    delete screen;
    QCoro::waitFor(task);
    EXPECT_TRUE(toasts.isEmpty());

    // An entry without a local path only logs.
    launcher->calls.clear();
    PreviewEntry entry;
    entry.fileId = 7;
    QCoro::waitFor(PreviewActionDispatcher::openFileEntry(nullptr, entry));
    EXPECT_TRUE(launcher->calls.isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(PreviewActionsTest, RevealOutcomes)
{
    QDir().mkpath(dir.path() + QStringLiteral("/folder"));
    // The two exit 1 rows get the same answer and differ only in whether the file still exists
    // afterwards, which decides between failed and missingPath. In the last two rows the expected
    // call list is empty: a path that is empty or not there is settled without asking the
    // launcher.
    const struct {
        const char* name;
        QString path;
        bool hint;
        RevealAnswer answer;
        bool throws, deleteOnReveal;
        QStringList calls;
        DesktopFileRevealResult result;
    } cases[] = {
        {"file selected",
         file(),
         false,
         {true, 0},
         false,
         false,
         {"reveal notes.txt item"},
         DesktopFileRevealResult::success},
        {"folder opened",
         dir.path() + "/folder",
         false,
         {true, 0},
         false,
         false,
         {"reveal folder folder"},
         DesktopFileRevealResult::success},
        {"hint asks for the folder form",
         file(),
         true,
         {true, 0},
         false,
         false,
         {"reveal notes.txt folder"},
         DesktopFileRevealResult::success},
        // Only a reply or exit 0 counts on this platform.
        {"exit 1 on an existing file",
         file(),
         false,
         {false, 1},
         false,
         false,
         {"reveal notes.txt item"},
         DesktopFileRevealResult::failed},
        {"exit 1 after the file went",
         file(),
         false,
         {false, 1},
         false,
         true,
         {"reveal notes.txt item"},
         DesktopFileRevealResult::missingPath},
        {"exit 2", file(), false, {false, 2}, false, false, {"reveal notes.txt item"}, DesktopFileRevealResult::failed},
        {"cannot run", file(), false, {}, true, false, {"reveal notes.txt item"}, DesktopFileRevealResult::failed},
        {"empty path", QString(), false, {}, false, false, {}, DesktopFileRevealResult::missingPath},
        {"no such path", dir.path() + "/nothing", false, {}, false, false, {}, DesktopFileRevealResult::missingPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One row removes the file during the reveal, so it is written anew for each.
        writeFile(file(), "hello");
        launcher->calls.clear();
        launcher->revealAnswer = c.answer;
        launcher->revealThrows = c.throws;
        launcher->deleteOnReveal = c.deleteOnReveal;
        EXPECT_EQ(QCoro::waitFor(DesktopFileRevealHelper::revealInFileManager(c.path, c.hint)), c.result)
            << desktopFileRevealResultText(c.result).toStdString();
        EXPECT_EQ(launcher->calls, c.calls);
    }
}

// Missing only when the file system says nothing is there; an error while asking is not missing.
TEST_F(PreviewActionsTest, PathIsMissingOnlyWhenNothingIsThere)
{
    writeFile(file(), "hello");
    const QString loop = dir.path() + QStringLiteral("/loop");
    // The link points at itself, so following it fails with an error that says nothing about
    // whether something is there.
    QFile::link(loop, loop);
    QFile::link(dir.path() + QStringLiteral("/nowhere"), dir.path() + QStringLiteral("/dangling"));
    // Links are followed, so a dangling one counts as missing although the link itself exists. A
    // path below a regular file is missing too, since nothing can be there. The 300 character name
    // is longer than common file systems allow, so the query fails and the answer is not missing.
    const struct {
        const char* name;
        QString path;
        bool missing;
    } cases[] = {
        {"existing file", file(), false},
        {"folder", dir.path(), false},
        {"nothing there", dir.path() + QStringLiteral("/nothing"), true},
        {"below a file", file() + QStringLiteral("/below"), true},
        {"dangling link", dir.path() + QStringLiteral("/dangling"), true},
        {"link loop (the stat fails)", loop, false},
        {"name too long (the stat fails)", dir.path() + QLatin1Char('/') + QString(300, QLatin1Char('x')), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QCoro::waitFor(DesktopFileRevealHelper::_pathIsMissing(c.path)), c.missing) << c.name;
}

TEST(ReceiveRecordHelperTest, SizeTextsAtTheirEdges)
{
    // The unit is chosen from the byte count before rounding: 1048575 is still below 1024 * 1024,
    // so it reads 1024.0 KB and not 1.0 MB. Negative sizes stay in bytes. The last value needs
    // more than 32 bits: 5 * 1024 * 1024 * 1024.
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {-5, "-5 B"},           {0, "0 B"},
        {1023, "1023 B"},       {1024, "1.0 KB"},
        {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},    {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiveRecordHelper::formatFileSize(c.bytes), QLatin1String(c.text));
}

TEST(ReceiveRecordHelperTest, TotalsAndCounts)
{
    pb::ReceiveRecord record;
    auto* nodes = record.mutable_transferitemcontext()->mutable_transferitemnodelist();
    auto* file = nodes->Add();
    file->set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_FILE);
    file->mutable_filenode()->set_filesize(10);
    auto* folder = nodes->Add();
    folder->set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    folder->mutable_dirnode()->set_totalfilesize(30);
    auto* media = nodes->Add();
    media->set_transferitemnodetype(pb::TRANSFER_ITEM_NODE_TYPE_MEDIA);
    media->mutable_mediabundle()->add_resources()->mutable_filenode()->set_filesize(1000);
    // Only the file and the folder are added, 10 + 30; the 1000 bytes inside the media bundle are
    // left out.
    EXPECT_EQ(ReceiveRecordHelper::calculateTotalSize(record), 40u);
    // A total stored in the record takes precedence over the sum of its nodes.
    record.set_totalsize(7);
    EXPECT_EQ(ReceiveRecordHelper::calculateTotalSize(record), 7u);
    record.set_mediacount(2);
    record.set_filecount(3);
    record.set_directorycount(4);
    // The count is the sum of the three stored counters, 2 + 3 + 4, and does not depend on the
    // three nodes in the list.
    EXPECT_EQ(ReceiveRecordHelper::calculateTopLevelItemCount(record), 9u);
    EXPECT_EQ(ReceiveRecordHelper::getPreviewData(record)->entries().size(), 2); // the bundle has no primary
}

} // namespace
