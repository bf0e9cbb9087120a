/*
 * Tests the state behind the desktop settings page with everything around it replaced: a fake
 * caller gives the core's answers, a fake platform records folder and link requests, and a
 * recorder collects the toasts. A typical test prepares the answers, builds a page whose first
 * reads are done, calls a handler, and compares the page, the requests sent and the toasts. Where
 * work goes on in the background, it pumps the event loop until a flag changes. Holding a gate
 * delays an answer, which makes the states in between visible. Answers must be prepared before the
 * page starts, because that is when it reads them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include "foundation/log_layout.h"
#include "foundation/unawaited_task.h"
#include "manual_timers.h"
#include "settings/desktop_me_page_state.h"
#include "settings/log_exporter.h"
#include "settings/me_page_platform.h"
#include "settings_test_support.h"
#include "test_files.h"

using namespace pelu;
using Row = DesktopMePageState::DeviceRow;
using Tile = DesktopMePageState::LocationTile;

namespace {

// Registers itself as the platform for as long as it lives, so a page made during a test reaches
// it without being handed a pointer. Its answers are plain members that a test sets before the
// call, and each request is recorded before any failure is thrown, so failed calls can be checked
// too.
class FakePlatform final : public MePagePlatform {
public:
    FakePlatform() { MePagePlatform::setInstanceForTesting(this); }
    ~FakePlatform() override { MePagePlatform::setInstanceForTesting(nullptr); }

    bool picksDirectories() const override { return true; }
    // The arguments are taken by value because a coroutine keeps its own copy of them, while a
    // reference could dangle after a suspension.
    QCoro::Task<std::optional<QString>> pickDirectory(QString title, QString start) override
    {
        titles << title;
        starts << start;
        if (pickFails)
            throw PlatformError("no portal");
        co_return picked;
    }
    QCoro::Task<bool> openFolder(QString path) override
    {
        openedFolders << path;
        // Another type than the PlatformError thrown by the picker, to play a failure that the
        // page does not expect.
        if (openThrows)
            throw std::logic_error("no file manager");
        co_return opens;
    }
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        openedUrls << url;
        co_return opens;
    }

    // Empty means that the user cancelled, which is also the default.
    std::optional<QString> picked;
    bool pickFails = false;
    bool opens = true;
    bool openThrows = false;
    QStringList titles;
    QStringList starts;
    QStringList openedFolders;
    QList<QUrl> openedUrls;
};

// Starts each test with a core that knows a device name and a real, writable download folder, and
// that accepts both kinds of update. A test changes only what it is about. The folder has to
// exist, since the picker's start and the export depend on it.
class MePageStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::app();
        caller.setDevice("My Laptop");
        caller.setDownloadPath(folder.path());
        // A payload together with a default AppError is a successful answer.
        caller.updateDevice.answer({core2host::EmptyResponse{}, AppError{}});
        caller.updateSetting.answer({core2host::EmptyResponse{}, AppError{}});
    }

    // A page state whose first reads have been applied.
    std::unique_ptr<DesktopMePageState> loadedPage()
    {
        auto page = std::make_unique<DesktopMePageState>();
        page->start();
        // The two reads have separate flags, so both are awaited. This is EXPECT and not ASSERT
        // because an ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(test::pumpUntil([&] { return !page->isLoadingDeviceInfo() && !page->isLoadingAppSetting(); }));
        return page;
    }
    // Types `text` into the name field and moves the focus away.
    void rename(DesktopMePageState& page, const QString& text)
    {
        page._startEditDeviceName();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(page.deviceRow(), Row::DeviceEditing);
        // The text must be in place before the focus goes, because losing the focus is what takes
        // the field's text and starts the save.
        page.setDeviceNameFieldText(text);
        page._onDeviceNameFocusChanged(false);
    }

    test::FakeCaller caller;
    FakePlatform platform;
    test::ToastRecorder toasts;
    QTemporaryDir folder;
};

// Holds back the settings answer while the device answer arrives, to show that the page does not
// apply half of its data.
TEST_F(MePageStateTest, BothReadsAreAppliedTogether)
{
    test::Gate& settings = caller.appSetting.hold();
    DesktopMePageState page;
    int resets = 0;
    QObject::connect(&page, &DesktopMePageState::deviceNameFieldReset, [&] { ++resets; });
    page.start();
    ASSERT_TRUE(test::pumpUntil([&] { return caller.deviceInfo.finished == 1; }));
    // Runs whatever the device answer has queued. Without this, an early update could still be
    // waiting and the next check would pass for the wrong reason.
    test::pumpQueued();
    // The device answer waits for the settings answer.
    EXPECT_EQ(page.deviceRow(), Row::DeviceLoading);
    EXPECT_EQ(page.locationTile(), Tile::LocationReading);

    settings.open();
    ASSERT_TRUE(test::pumpUntil([&] { return !page.isLoadingAppSetting(); }));
    EXPECT_EQ(page.deviceRow(), Row::DeviceViewing);
    EXPECT_EQ(page.deviceName(), "My Laptop");
    EXPECT_EQ(page.devicePlatform(), int(core2host_entity::PLATFORM_LINUX));
    EXPECT_EQ(page.downloadPathText(), folder.path());
    EXPECT_EQ(page.locationTile(), Tile::LocationSet);
    EXPECT_EQ(page.deviceNameFieldText(), "My Laptop");
    // The field is told to take the loaded name once, not once for each read.
    EXPECT_EQ(resets, 1);
}

// An error with a message shows that message, and one without falls back to the page's own text.
// An OK answer without a payload is treated as a failure too, since there is nothing to show.
TEST_F(MePageStateTest, FailedReadsShowTheErrorOrThePagesOwnText)
{
    const struct {
        const char* name;
        Result<core2host::Response_GetLocalDeviceInfo> device;
        Result<core2host::Response_GetAppSetting> settings;
        QString deviceError;
        bool settingsFailed;
    } cases[] = {
        {"errors with messages",
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QString("core stopped"), std::nullopt}},
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QString("no db"), std::nullopt}},
         "core stopped",
         true},
        {"errors without messages",
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR}},
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR}},
         "Failed to read device information",
         true},
        {"OK without payload",
         {std::nullopt, AppError{}},
         {std::nullopt, AppError{}},
         "Failed to read device information",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller.deviceInfo.answer(c.device);
        caller.appSetting.answer(c.settings);
        auto page = loadedPage();
        EXPECT_EQ(page->deviceRow(), Row::DeviceFailed);
        EXPECT_EQ(page->deviceInfoErrorText(), c.deviceError);
        EXPECT_EQ(page->locationTile(), Tile::LocationReadFailed);
        EXPECT_FALSE(page->canOpenFolder());
        // "Change" stays available after a failed read.
        EXPECT_TRUE(page->canChangeLocation());
        // No name was read, so there is nothing to edit and the request is ignored.
        page->_startEditDeviceName();
        EXPECT_FALSE(page->isEditingDeviceName());
    }
}

// Three steps on one page: the first read runs into the limit, a retry succeeds, and then the
// first answer still arrives. The page has to tell the late answer from the current one.
TEST_F(MePageStateTest, DeviceReadGivesUpAfterItsLimitAndRetryReadsAgain)
{
    test::Gate& stalled = caller.deviceInfo.hold();
    test::ManualTimerSource timers;
    auto page = std::make_unique<DesktopMePageState>();
    // The manual timers must be in place before start(), which begins the timed read.
    page->setTimerSourceForTesting(timers);
    page->start();
    test::pumpQueued();
    timers.advance(DesktopMePageState::kDeviceInfoTimeout.count());
    ASSERT_TRUE(test::pumpUntil([&] { return !page->isLoadingDeviceInfo(); }));
    EXPECT_EQ(page->deviceRow(), Row::DeviceFailed);
    EXPECT_EQ(page->deviceInfoErrorText(), "Timed out while getting device information");

    // New requests now pass at once, while the first one stays blocked until its own gate is
    // opened below.
    caller.deviceInfo.gate.reset();
    caller.setDevice("Answered");
    QList<int> rows;
    QObject::connect(page.get(), &DesktopMePageState::stateChanged, [&] { rows << page->deviceRow(); });
    page->retryDeviceInfo();
    ASSERT_TRUE(test::pumpUntil([&] { return page->deviceRow() == Row::DeviceViewing; }));
    // The full list of changes is compared, so a retry that skipped the loading row or showed the
    // old error again would be noticed.
    EXPECT_EQ(rows, (QList<int>{Row::DeviceLoading, Row::DeviceViewing}));
    EXPECT_EQ(page->deviceName(), "Answered");

    // The first request's late answer changes nothing.
    caller.setDevice("Late");
    stalled.open();
    // The retry was the first request to finish, so a count of 2 means that the stalled one has
    // come through as well.
    ASSERT_TRUE(test::pumpUntil([&] { return caller.deviceInfo.finished == 2; }));
    test::pumpQueued();
    EXPECT_EQ(page->deviceName(), "Answered");
}

// The test above advances by the constant and would pass with any value. This one fixes the value:
// nothing happens at 4999 ms, and one more millisecond reaches 5000 and ends the wait.
TEST_F(MePageStateTest, DeviceReadLimitIsFiveSeconds)
{
    caller.deviceInfo.hold();
    test::ManualTimerSource timers;
    DesktopMePageState page;
    page.setTimerSourceForTesting(timers);
    page.start();
    test::pumpQueued();
    timers.advance(4999);
    test::pumpQueued();
    EXPECT_TRUE(page.isLoadingDeviceInfo()) << "still waiting 1 ms before the limit";
    timers.advance(1);
    ASSERT_TRUE(test::pumpUntil([&] { return !page.isLoadingDeviceInfo(); }));
    EXPECT_EQ(page.deviceInfoErrorText(), "Timed out while getting device information");
}

// Spaces at the ends are dropped and runs of spaces inside become one before the name is compared
// with the old one. A blank or unchanged result sends nothing and brings back the old name without
// a toast.
TEST_F(MePageStateTest, NameEditingSendsOnlyARealChange)
{
    // 22 times 2 letters plus 1 makes 45 characters, 5 more than the limit of 40.
    const QString fortyFive = QString("ab").repeated(22) + "c";
    // The limit counts code points, not UTF-16 units. An emoji takes two units, so 41 of them are
    // 82 units and are cut to 40 emoji, or 80 units. The last case has 19 emoji and half of one,
    // 39 units in all: it is below the limit, and still the half is removed.
    const struct {
        const char* name;
        QString typed;
        std::optional<QString> sent;
        QString shownAfter;
    } cases[] = {
        {"blank", "   ", std::nullopt, "My Laptop"},
        {"same after normalising", "  My    Laptop ", std::nullopt, "My Laptop"},
        {"new name", "  Work   PC ", QString("Work PC"), "Work PC"},
        {"over 40 code points", fortyFive, fortyFive.left(40), fortyFive.left(40)},
        {"emoji beyond the limit", QString::fromUtf8("😀").repeated(41), QString::fromUtf8("😀").repeated(40),
         QString::fromUtf8("😀").repeated(40)},
        // Half an emoji (a field cut in UTF-16 units) never reaches the core as "?".
        {"lone surrogate at the end", QString::fromUtf8("😀").repeated(19) + QChar(0xD83D),
         QString::fromUtf8("😀").repeated(19), QString::fromUtf8("😀").repeated(19)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller.setDevice("My Laptop");
        // The caller and the recorder are shared by all cases, so what the previous one left
        // behind has to go first.
        caller.updateDevice.requests.clear();
        toasts.toasts.clear();
        auto page = loadedPage();
        // The refresh after a save reads what the core now holds.
        if (c.sent)
            caller.setDevice(*c.sent);
        rename(*page, c.typed);
        EXPECT_FALSE(page->isEditingDeviceName());
        // Both conditions are needed. The new name is already shown while the save is running, and
        // the flag can still be false before the save begins.
        ASSERT_TRUE(test::pumpUntil([&] { return !page->isSavingDeviceName() && page->deviceName() == c.shownAfter; }));
        ASSERT_EQ(caller.updateDevice.requests.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            const auto& request = caller.updateDevice.requests.front();
            EXPECT_EQ(QString::fromStdString(request.devicename()), *c.sent);
            // Only the name is filled in, the user name and the icon stay unset.
            EXPECT_TRUE(request.username().empty());
            EXPECT_FALSE(request.has_deviceicon());
            EXPECT_EQ(toasts.toasts, QStringList{"success: Device name updated"});
        } else {
            EXPECT_EQ(toasts.toasts, QStringList());
        }
        EXPECT_EQ(page->deviceNameFieldText(), c.shownAfter);
        // A further focus change after the save does nothing.
        page->_onDeviceNameFocusChanged(false);
        test::pumpQueued();
        EXPECT_EQ(caller.updateDevice.requests.size(), c.sent ? 1u : 0u);
    }
}

// The new name appears before the core has answered and is taken back if the core refuses. The
// refusal is shown with the core's message or, if there is none, with the page's own text.
TEST_F(MePageStateTest, SavingShowsTheNewNameAndAFailureRestoresThePrevious)
{
    const struct {
        std::optional<QString> message;
        QString toast;
    } cases[] = {
        {QString("name taken"), "error: name taken"},
        {std::nullopt, "error: Failed to update device name"},
    };
    for (const auto& c : cases) {
        toasts.toasts.clear();
        auto page = loadedPage();
        // Held before the rename, so the save stops halfway and the saving row can be seen.
        test::Gate& gate = caller.updateDevice.hold();
        caller.updateDevice.fail(AppErrorCode::FFI_CALL_ERROR, c.message);
        rename(*page, "Work PC");
        ASSERT_TRUE(test::pumpUntil([&] { return page->deviceRow() == Row::DeviceSaving; }));
        EXPECT_EQ(page->deviceName(), "Work PC");
        // A second edit must not begin while the first is still being saved.
        page->_startEditDeviceName();
        EXPECT_FALSE(page->isEditingDeviceName());

        gate.open();
        ASSERT_TRUE(test::pumpUntil([&] { return !page->isSavingDeviceName(); }));
        EXPECT_EQ(page->deviceRow(), Row::DeviceViewing);
        EXPECT_EQ(page->deviceName(), "My Laptop");
        EXPECT_EQ(page->deviceNameFieldText(), "My Laptop");
        EXPECT_EQ(toasts.toasts, QStringList{c.toast});
        caller.updateDevice.gate.reset();
    }
}

// The page is destroyed while its save is waiting for the core. When the answer comes, the
// continuation must neither touch the page nor show a toast.
TEST_F(MePageStateTest, AnswersAfterThePageWentAwayChangeNothing)
{
    auto page = loadedPage();
    test::Gate& gate = caller.updateDevice.hold();
    rename(*page, "Work PC");
    // The request has to be on its way before the page goes, otherwise there would be no late
    // answer to test.
    ASSERT_TRUE(test::pumpUntil([&] { return caller.updateDevice.requests.size() == 1; }));
    page.reset();
    gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return caller.updateDevice.finished == 1; }));
    test::pumpQueued();
    EXPECT_EQ(toasts.toasts, QStringList());
    // No refresh was sent for the gone page.
    EXPECT_EQ(caller.deviceInfo.requests.size(), 1u);
}

// Only the text of the setting decides between set and not set: the first path is never created
// here, and a path of spaces counts as none.
TEST_F(MePageStateTest, LocationTileFollowsTheSetting)
{
    const struct {
        const char* name;
        std::optional<QString> path;
        Tile tile;
        bool canOpen;
    } cases[] = {
        {"a path", QString("/data/received"), Tile::LocationSet, true},
        {"empty", QString(""), Tile::LocationNotSet, false},
        {"blank", QString("   "), Tile::LocationNotSet, false},
        {"read failed", std::nullopt, Tile::LocationReadFailed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path) {
            caller.setDownloadPath(*c.path);
        } else {
            caller.appSetting.fail(AppErrorCode::FFI_CALL_ERROR, std::nullopt);
        }
        auto page = loadedPage();
        EXPECT_EQ(page->locationTile(), c.tile);
        EXPECT_EQ(page->canOpenFolder(), c.canOpen);
    }
}

// Follows a picked folder through its stages: trimming, the write test, the request to the core
// and the answer. The request count shows how far each case got. It is 0 when the page stops by
// itself and 1 when the core was asked, and in each failure the old path stays.
TEST_F(MePageStateTest, ChangingTheLocationTestsSavesOrRefuses)
{
    QTemporaryDir base;
    // No folder can be made below a plain file, whatever rights the test runs with. Removing write
    // permission would not stop a run as root.
    test::writeFile(base.path() + "/plain-file", "x");
    // Neither of the two levels exists at first, so the first case also shows that missing folders
    // are created.
    const QString fresh = base.path() + "/new/received";
    const struct {
        const char* name;
        std::optional<QString> picked;
        bool pickFails;
        Result<core2host::EmptyResponse> answer;
        QString pathAfter;
        QStringList toasts;
        size_t requests;
    } cases[] = {
        {"a new folder, trimmed", "  " + fresh + " ", false, {core2host::EmptyResponse{}, AppError{}}, fresh, {}, 1},
        {"cancelled", std::nullopt, false, {core2host::EmptyResponse{}, AppError{}}, folder.path(), {}, 0},
        {"blank answer", QString("  "), false, {core2host::EmptyResponse{}, AppError{}}, folder.path(), {}, 0},
        {"not writable",
         base.path() + "/plain-file/sub",
         false,
         {core2host::EmptyResponse{}, AppError{}},
         folder.path(),
         {"error: Directory is not writable. Choose another location."},
         0},
        {"picker failed",
         std::nullopt,
         true,
         {core2host::EmptyResponse{}, AppError{}},
         folder.path(),
         {"error: Directory authorization failed"},
         0},
        {"core refused",
         fresh,
         false,
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QString("not absolute"), std::nullopt}},
         folder.path(),
         {"error: not absolute"},
         1},
        {"core refused silently",
         fresh,
         false,
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR}},
         folder.path(),
         {"error: Failed to save"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller.updateSetting.requests.clear();
        caller.updateSetting.answer(c.answer);
        toasts.toasts.clear();
        platform.picked = c.picked;
        platform.pickFails = c.pickFails;
        // A new page for each case reads the location from the caller again, so the path accepted
        // in the first case does not carry over to the later ones.
        auto page = loadedPage();
        // Awaiting the handler itself means that the save and its toast are done when this line
        // returns.
        test::await(page->_pickDirectory());
        EXPECT_EQ(platform.titles.last(), "Choose received files location");
        // It opens in the current folder for received files.
        EXPECT_EQ(platform.starts.last(), folder.path());
        EXPECT_EQ(page->downloadPathText(), c.pathAfter);
        EXPECT_FALSE(page->isSavingDownloadPath());
        EXPECT_EQ(toasts.toasts, c.toasts);
        // ASSERT, because the next check reads the first request.
        ASSERT_EQ(caller.updateSetting.requests.size(), c.requests);
        if (c.requests) {
            EXPECT_EQ(QString::fromStdString(caller.updateSetting.requests[0].downloadpath()), fresh);
        }
    }
    // The write test leaves nothing in the folder it made.
    EXPECT_EQ(QDir(fresh).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The picker gets the stored location without outer spaces, but only if that folder exists.
// Otherwise the start is empty. The fake's default answer is a cancel, so nothing is saved between
// the cases.
TEST_F(MePageStateTest, PickerStartsInAnExistingLocationOnly)
{
    const struct {
        const char* name;
        QString location;
        QString start;
    } cases[] = {
        {"existing", "  " + folder.path() + " ", folder.path()},
        {"gone", folder.path() + "/missing", ""},
        {"not set", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller.setDownloadPath(c.location);
        auto page = loadedPage();
        test::await(page->_pickDirectory());
        EXPECT_EQ(platform.starts.last(), c.start);
    }
}

// When the platform cannot pick folders itself, the page emits a signal with the start folder and
// waits for completeFolderPick() to bring the answer.
TEST_F(MePageStateTest, PagesOwnDialogIsAskedToOpenInTheLocation)
{
    // Takes the place of the fixture's platform. It is declared before the page, so the page is
    // destroyed first and does not outlive the platform it uses.
    struct DialogPlatform final : MePagePlatform {
        DialogPlatform() { MePagePlatform::setInstanceForTesting(this); }
        ~DialogPlatform() override { MePagePlatform::setInstanceForTesting(nullptr); }
        bool picksDirectories() const override { return false; }
        QCoro::Task<std::optional<QString>> pickDirectory(QString, QString) override { co_return std::nullopt; }
        QCoro::Task<bool> openFolder(QString) override { co_return true; }
        QCoro::Task<bool> openUrl(QUrl) override { co_return true; }
    } dialogPlatform;
    auto page = loadedPage();
    QList<QUrl> starts;
    QObject::connect(page.get(), &DesktopMePageState::folderPickerRequested,
                     [&](const QString&, const QUrl& start) { starts << start; });
    // Started without awaiting it, because the answer comes only from the call to
    // completeFolderPick() further down.
    page->pickDirectory();
    ASSERT_TRUE(test::pumpUntil([&] { return !starts.isEmpty(); }));
    EXPECT_EQ(starts, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
    // An empty URL is the dialog's way to say cancelled, so no update may be sent.
    page->completeFolderPick(QUrl());
    test::pumpQueued();
    EXPECT_TRUE(caller.updateSetting.requests.empty());
}

// openFolder() returns nothing to wait for, so an exception from its work cannot reach the caller
// and has to end up in the reporter.
TEST_F(MePageStateTest, FailureOfATapsWorkReachesTheUnhandledErrorReport)
{
    QStringList reported;
    // Installed before the tap, so that the failure cannot arrive first.
    setUnawaitedErrorReporter([&](const QString& type, const QString& message) { reported << type + ": " + message; });
    auto page = loadedPage();
    platform.openThrows = true;
    page->openFolder();
    ASSERT_TRUE(test::pumpUntil([&] { return !reported.isEmpty(); }));
    // The reporter refers to a local list and must be removed before that list is gone. This
    // happens ahead of the checks, since a failed ASSERT would leave the test early.
    setUnawaitedErrorReporter(nullptr);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].endsWith("no file manager")) << reported[0].toStdString();
}

TEST_F(MePageStateTest, SavingTheLocationDisablesChangeUntilTheCoreAnswers)
{
    auto page = loadedPage();
    test::Gate& gate = caller.updateSetting.hold();
    // A real folder, so that the write test passes and the save gets as far as the held request.
    QTemporaryDir fresh;
    platform.picked = fresh.path();
    page->pickDirectory();
    ASSERT_TRUE(test::pumpUntil([&] { return page->isSavingDownloadPath(); }));
    // While the save is pending it is not settled which folder counts, so both changing and
    // opening are off.
    EXPECT_FALSE(page->canChangeLocation());
    EXPECT_FALSE(page->canOpenFolder());
    gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return !page->isSavingDownloadPath(); }));
    EXPECT_EQ(page->downloadPathText(), fresh.path());
}

// The fake uses one flag for folders and links, so the second case gets two toasts, first for the
// folder and then for the channel. With an empty path the page refuses by itself, and the channel
// step is left out so that its single toast stands alone.
TEST_F(MePageStateTest, OpeningTheFolderAndTheChannels)
{
    const struct {
        const char* name;
        QString path;
        bool opens;
        QStringList toasts;
    } cases[] = {
        {"opened", "/data/x", true, {}},
        {"file manager missing",
         "/data/x",
         false,
         {"error: Failed to open folder", "error: Failed to open, please try again later"}},
        {"no path", "", true, {"error: Path is empty and cannot be opened"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller.setDownloadPath(c.path);
        platform.opens = c.opens;
        platform.openedUrls.clear();
        toasts.toasts.clear();
        auto page = loadedPage();
        test::await(page->_openFolder());
        if (!c.path.isEmpty()) {
            test::await(page->_openOfficialChannel(DesktopMePageState::_xiaohongshuUrl()));
            EXPECT_EQ(platform.openedFolders.last(), c.path);
            EXPECT_EQ(platform.openedUrls, QList<QUrl>{DesktopMePageState::_xiaohongshuUrl()});
        }
        EXPECT_EQ(toasts.toasts, c.toasts);
    }
    EXPECT_EQ(DesktopMePageState::_douyinUrl().scheme(), "https");
}

// Goes through three situations: no logs, one log for today, and no location. The documents folder
// is replaced for the whole process, so that the export finds only the logs written here, and is
// put back at the end.
TEST_F(MePageStateTest, ExportWritesTheArchiveIntoTheLocationOrSaysWhy)
{
    QTemporaryDir documents;
    auto folders = std::make_shared<test::FixedFolders>();
    folders->documentsDir = documents.path();
    KnownFolders::setInstance(folders);
    const QString today = logfiles::dayString(QDate::currentDate());

    // No logs yet.
    auto page = loadedPage();
    test::await(page->_exportLogsToDownloadPath());
    EXPECT_EQ(toasts.toasts, QStringList{"error: Failed to export logs: Exception: No log files found"});

    test::writeFile(logfiles::joinPath(logfiles::appLogRoot(documents.path()), {today, "app.log"}), "hello\n");
    toasts.toasts.clear();
    QList<bool> exporting;
    // Connected after the failed export, so the list holds only the changes of the second one:
    // busy once, then idle once.
    QObject::connect(page.get(), &DesktopMePageState::stateChanged, [&] { exporting << page->isExportingLogs(); });
    test::await(page->_exportLogsToDownloadPath());
    EXPECT_EQ(exporting, (QList<bool>{true, false}));
    ASSERT_EQ(toasts.toasts.size(), 1);
    EXPECT_TRUE(toasts.toasts[0].startsWith("success: Logs exported: " + folder.path() + "/logs-"))
        << toasts.toasts[0].toStdString();
    // The toast is the only place that gives the archive's name, so the path is what remains after
    // the fixed prefix is cut off.
    const QString archive = toasts.toasts[0].mid(QString("success: Logs exported: ").size());
    EXPECT_TRUE(QFileInfo(archive).isFile());

    // Without a location nothing is written.
    caller.setDownloadPath("  ");
    // The location is read when a page starts, so the changed setting needs a new page.
    auto unset = loadedPage();
    toasts.toasts.clear();
    test::await(unset->_exportLogsToDownloadPath());
    EXPECT_EQ(toasts.toasts, QStringList{"error: Set a download location first"});
    KnownFolders::setInstance(nullptr);
}

// The page is never started, because the questions do not depend on the core's answers. The count
// is an ASSERT since the checks below index up to 4.
TEST_F(MePageStateTest, FaqListsTheFiveDesktopPairs)
{
    DesktopMePageState page;
    const QVariantList items = page.faqItems();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].toMap()["question"], "Can't find the other device?");
    EXPECT_TRUE(items[0].toMap()["answer"].toString().contains("Refresh next to Nearby devices"));
    EXPECT_EQ(items[3].toMap()["question"], "Where are my received files?");
    EXPECT_TRUE(items[3].toMap()["answer"].toString().contains("Me > Received files location"));
    EXPECT_EQ(items[4].toMap()["question"], "Why is the transfer slower?");
}

} // namespace
