// The Transfer page's controller over a fake core caller, send gateway, clipboard and clock:
// send outcomes and their toasts, the page left during a wait, device removal, refresh,
// notices, paste, drop and what the page draws.

#include "bridge/ffi_caller.h"
#include "bridge/ffi_event_stream.h"
#include "fake_ffi_caller.h"
#include "foundation/toast_sink.h"
#include "i18n/locale_settings.h"
#include "monitoring/rum_monitor.h"
#include "test_files.h"
#include "transfer/transfer_page_controller.h"
#include "transfer_test_support.h"

#include <QImage>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <memory>

namespace pelu {
namespace {

using core2host_entity::CONNECTION_STATUS_CONNECTED;
using core2host_entity::CONNECTION_STATUS_DISCONNECTED;
using core2host_entity::CONNECTION_STATUS_UNKNOWN;
using core2host_entity::ConnectionStatus;
using core2host_entity::DevicePlatform;
using core2host_entity::PLATFORM_IOS;
using core2host_entity::PLATFORM_WINDOWS;
using testing::await;
using testing::FakeFFICaller;

// Opens once; every waiter goes on then.
class Gate : public QObject {
    Q_OBJECT
public:
    // The flag is checked before each wait, so a caller who comes after open() goes on at once
    // instead of waiting for a signal that has already passed.
    QCoro::Task<> wait()
    {
        while (!opened_)
            co_await qCoro(this, &Gate::changed);
    }
    void open()
    {
        // Set before the signal: a waiter resumed by it checks the flag again and would otherwise
        // go back to waiting for good.
        opened_ = true;
        emit changed();
    }

signals:
    void changed();

private:
    bool opened_ = false;
};

// Answers each send with whatever `answer` holds, at once or after the gate opens. Preview
// bindings succeed regardless, so they play no part in a test's outcome.
class FakeGateway final : public TransferSendGateway {
public:
    Result<core2host::Response_SendFile> answer{core2host::Response_SendFile{}, AppError{}};
    // Not owned. A test that points it at a local gate must reset it before the gate's scope ends
    // if more sends follow.
    Gate* gate = nullptr;
    int sends = 0;

    QCoro::Task<Result<core2host::Response_SendFile>> sendFile(core2host::Request_SendFile) override
    {
        // Counted before the wait, so a test can tell that a send is in flight while the gate is
        // still closed.
        ++sends;
        if (gate)
            co_await gate->wait();
        co_return answer;
    }
    QCoro::Task<Result<core2host::EmptyResponse>> bindTransferPreview(core2host::Request_BindTransferPreview) override
    {
        co_return Result<core2host::EmptyResponse>{core2host::EmptyResponse{}, AppError{}};
    }
};

// Hands out a prepared payload. With a gate set, the read hangs until the test opens it, which
// leaves time to hide the page in between.
class FakeClipboard final : public DesktopClipboardService {
public:
    ClipboardPastePayload payload;
    Gate* gate = nullptr;
    QCoro::Task<ClipboardPastePayload> readClipboardPayload() const override
    {
        if (gate)
            co_await gate->wait();
        co_return payload;
    }
};

struct Toast {
    QString message;
    ToastSinkKind kind;
    // Lets whole toast lists be compared in one EXPECT_EQ, which checks the number and order of
    // toasts along with their texts.
    bool operator==(const Toast&) const = default;
};

QList<Toast> one(const QString& message, ToastSinkKind kind)
{
    return {Toast{message, kind}};
}

// The defaults describe a connected Windows computer, so a test names only what differs, such as
// the iOS platform of the phone.
struct Dev {
    QString id;
    QString name;
    ConnectionStatus status = CONNECTION_STATUS_CONNECTED;
    DevicePlatform platform = PLATFORM_WINDOWS;
};

core2host::Response_GetAllDeviceInfos devicesAnswer(const QList<Dev>& list)
{
    core2host::Response_GetAllDeviceInfos answer;
    for (const Dev& d : list) {
        auto* info = answer.add_deviceinfos();
        info->set_deviceid(d.id.toStdString());
        info->set_devicename(d.name.toStdString());
        info->set_connectionstatus(d.status);
        info->set_deviceplatform(d.platform);
    }
    return answer;
}

// Runs the real page controller and selection against fakes. The selection belongs to the fixture,
// not to the page, so a test can destroy the page, make a new one and find the selection as it
// was. Toasts, text sends, copied texts and delays are recorded in lists that the tests compare.
class PageController : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, so that the steps below and the page made later find the fake when they ask
        // the factory for a caller.
        FFICallerFactory::instance().setCallerForTesting(&caller);
        // The lambda captures nothing, so the coroutine does not depend on the lambda object,
        // which is a temporary.
        await([]() -> QCoro::Task<> { co_await FFIEventStream::instance().init(); }());
        // The sink is process-wide and holds a pointer to this fixture, so TearDown has to replace
        // it. The integer argument is not recorded.
        ToastSink::install([this](const QString& message, ToastSinkKind kind, int) { toasts << Toast{message, kind}; });
        answerDevices({{"id-pc", "Desk PC"}, {"id-phone", "Phone", CONNECTION_STATUS_CONNECTED, PLATFORM_IOS}});
        caller.sendClipboardTextHandler =
            [this](core2host::Request_SendClipboardText r) -> QCoro::Task<Result<core2host::EmptyResponse>> {
            textSends << QString::fromStdString(r.text());
            // Read through the fixture at the time of the request, so a test changes the outcome
            // by assigning textAnswer, without a new handler.
            co_return textAnswer;
        };
        test::writeFile(dir.path() + "/a.txt", "a");
        test::writeFile(dir.path() + "/folder/inner.txt", "x");
        gateway = std::make_shared<FakeGateway>();
        clipboard = std::make_shared<FakeClipboard>();
    }
    void TearDown() override
    {
        // The page goes first, while the caller, the toast sink and the fixture members its
        // callbacks use are still in place.
        page.reset();
        ToastSink::install({});
        FFICallerFactory::instance().setCallerForTesting(nullptr);
    }

    // Only loads made after this call see the new list. A test that needs other devices from the
    // start must call it before makePage().
    void answerDevices(QList<Dev> list)
    {
        caller.getAllDeviceInfosHandler =
            [list](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<core2host::Response_GetAllDeviceInfos>> {
            co_return testing::okResult(devicesAnswer(list));
        };
    }

    // A shown page whose device list has loaded.
    void makePage()
    {
        TransferPageDependencies deps;
        deps.sendUseCase = std::make_shared<const TransferSendUseCase>(
            gateway, WaitSendItemBuilder([](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return {}; }));
        deps.clipboard = clipboard;
        // The clock stands still unless a test moves nowMs, so elapsed times are exact.
        deps.now = [this] { return nowMs; };
        // Records the length asked for and returns without real waiting. With delayGate set, it
        // lasts until the test opens the gate.
        deps.delay = [this](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            delays << int(ms.count());
            if (delayGate)
                co_await delayGate->wait();
        };
        deps.writeClipboardText = [this](const QString& text) { copied << text; };
        page = std::make_unique<TransferPageController>(deps);
        // The selection is attached before the page is shown, so the page has its state from the
        // first moment it is visible.
        page->setSelection(&selection);
        page->setShown(true);
        // Loading is asynchronous, hence the pumping. ASSERT_TRUE returns from the function it
        // stands in, which is why this helper returns void.
        ASSERT_TRUE(test::pumpUntil([&] { return page->devices()->count() > 0; }));
    }

    void selectFile() { await(selection.addPaths({dir.path() + "/a.txt"}, "文件")); }
    void selectFolder() { await(selection.addPaths({dir.path() + "/folder"}, "目录", true)); }
    void startCountingToasts()
    {
        // Notices of the additions above are toasts of their own; start counting afresh.
        test::pumpUntil([&] { return !selection.state().notice.has_value(); });
        // Cleared only once the page has taken the notice; done earlier, the toast of the addition
        // could still arrive and be counted against the test.
        toasts.clear();
    }

    FakeFFICaller caller;
    QTemporaryDir dir;
    // Outlives each page made in a test, so items, device and notices carry over from one
    // makePage() to the next until they are cleared.
    TransferSelectionController selection;
    std::shared_ptr<FakeGateway> gateway;
    std::shared_ptr<FakeClipboard> clipboard;
    std::unique_ptr<TransferPageController> page;
    Result<core2host::EmptyResponse> textAnswer{core2host::EmptyResponse{}, AppError{}};
    QList<Toast> toasts;
    QStringList textSends;
    QStringList copied;
    QList<int> delays;
    Gate* delayGate = nullptr;
    qint64 nowMs = 0;
};

Result<core2host::Response_SendFile> sendOk()
{
    return {core2host::Response_SendFile{}, AppError{}};
}

// Both branches fill the optional message: a null pointer becomes a null QString, not a missing
// one. A case that needs no message at all has to build its AppError by hand with nullopt.
Result<core2host::Response_SendFile> sendFailed(const char* message)
{
    return {std::nullopt,
            AppError{AppErrorCode::FFI_CALL_ERROR,
                     message ? std::optional<QString>(message) : std::optional<QString>(QString()),
                     {}}};
}

// Files and text go out separately, but their results are joined into one toast, which is an error
// as soon as either part failed. The selection is cleared only when everything was delivered;
// after a partial failure all of it stays, including the part that arrived.
TEST_F(PageController, SendOutcomesBecomeOneToast)
{
    struct Case {
        const char* name;
        bool files;
        bool text;
        Result<core2host::Response_SendFile> fileAnswer;
        // An empty QString still means failure, one without a message; only nullopt stands for
        // success.
        std::optional<QString> textError; // none: the text is delivered
        Toast toast;
        bool cleared;
    };
    // An empty message reads like a missing one: both give "Send failed" without a colon, and a
    // failed text without a message falls back to a fixed sentence. The device name stands between
    // the directional isolates U+2068 and U+2069, which keep a right-to-left name from reordering
    // the text around it.
    const Case cases[] = {
        {"text only",
         false,
         true,
         sendOk(),
         std::nullopt,
         {"Sent to \u2068Desk PC\u2069", ToastSinkKind::success},
         true},
        {"files and text",
         true,
         true,
         sendOk(),
         std::nullopt,
         {"Sent 1 item(s) to \u2068Desk PC\u2069; text delivered", ToastSinkKind::success},
         true},
        {"files only",
         true,
         false,
         sendOk(),
         std::nullopt,
         {"Sent 1 item(s) to \u2068Desk PC\u2069", ToastSinkKind::success},
         true},
        {"text failed with a message",
         true,
         true,
         sendOk(),
         QString("peer gone"),
         {"Sent 1 file(s) to \u2068Desk PC\u2069; peer gone", ToastSinkKind::error},
         false},
        {"text failed without a message",
         false,
         true,
         sendOk(),
         QString(),
         {"Failed to send clipboard text", ToastSinkKind::error},
         false},
        {"files failed, text delivered",
         true,
         true,
         sendFailed("disk full"),
         std::nullopt,
         {"Send failed: disk full; text delivered", ToastSinkKind::error},
         false},
        {"files failed without a message",
         true,
         false,
         {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, std::nullopt, {}}},
         std::nullopt,
         {"Send failed", ToastSinkKind::error},
         false},
        {"both failed",
         true,
         true,
         sendFailed(""),
         QString("peer gone"),
         {"Send failed; peer gone", ToastSinkKind::error},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePage();
        if (c.files)
            selectFile();
        if (c.text)
            selection.setClipboardText("hello");
        // Set on the selection directly, after the resources are there; the page's own
        // selectDevice() ignores taps while nothing is selected.
        selection.selectDevice("id-pc");
        // Adding the file has raised a toast of its own by now, which must not be taken for the
        // result of the send.
        startCountingToasts();
        gateway->answer = c.fileAnswer;
        textAnswer = c.textError
            ? Result<core2host::EmptyResponse>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, *c.textError, {}}}
            : Result<core2host::EmptyResponse>{core2host::EmptyResponse{}, AppError{}};
        await(page->_onSendTap());
        EXPECT_EQ(toasts, QList<Toast>{c.toast});
        EXPECT_EQ(selection.state().hasSelectedResources(), !c.cleared);
        EXPECT_FALSE(selection.state().isSending);
        // A cleared selection shows no "Selection cleared" on top.
        test::pumpUntil([&] { return !selection.state().notice.has_value(); });
        EXPECT_EQ(toasts.size(), 1);
        toasts.clear();
        // Failed cases leave their items and text behind. Without this, the next case would start
        // with them and send too much.
        await(selection.clearSelection(false));
        page.reset();
    }
}

// The reported "chars" is the length in UTF-16 units, not the grapheme count the page displays: a,
// b, two surrogates for the emoji and "!" make 5. An error code is added only to a failed send.
TEST_F(PageController, TextSendsAreReportedWithTheirLengthAndErrorCode)
{
    QList<QVariantMap> reports;
    RumMonitor::setReportObserverForTesting([&](const QString& name, const QVariantMap& data) {
        // Other reports may be made on the way; the count below is meant for text sends only.
        if (name == "clipboard_sync")
            reports << data;
    });
    makePage();
    // Five UTF-16 units, four graphemes.
    const QString text = QString::fromUtf8("ab\xF0\x9F\x91\x8D!");
    for (bool fails : {false, true}) {
        // Set again in each pass, because the first one succeeds and clears the selection.
        selection.setClipboardText(text);
        selection.selectDevice("id-pc");
        textAnswer = fails
            ? Result<core2host::EmptyResponse>{std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, "gone", {}}}
            : Result<core2host::EmptyResponse>{core2host::EmptyResponse{}, AppError{}};
        await(page->_onSendTap());
    }
    // The observer is global and refers to the local list, so it has to go before this function
    // returns.
    RumMonitor::setReportObserverForTesting(nullptr);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0], (QVariantMap{{"side", "send"}, {"ok", true}, {"chars", 5}}));
    EXPECT_EQ(reports[1],
              (QVariantMap{{"side", "send"}, {"ok", false}, {"chars", 5}, {"error_code", "FFI_CALL_ERROR"}}));
}

// The selection accepts an id that the device list does not know. The page looks the device up
// when sending and stops there, before a request reaches the core.
TEST_F(PageController, TextToADeviceNoLongerListedFailsWithoutARequest)
{
    makePage();
    selection.setClipboardText("hello");
    selection.selectDevice("id-gone");
    startCountingToasts();
    await(page->_onSendTap());
    EXPECT_TRUE(textSends.isEmpty());
    EXPECT_EQ(toasts, one("Select a target device", ToastSinkKind::error));
}

// The selection outlives the page, so its isSending flag must be reset even if the controller is
// gone by the time the answer comes. Otherwise no later page could send.
TEST_F(PageController, PageLeftOrGoneDuringASendShowsNothingAndFreesSend)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "controller destroyed" : "page hidden");
        Gate gate;
        gateway->gate = &gate;
        makePage();
        selectFile();
        selection.selectDevice("id-pc");
        startCountingToasts();
        // Started but not awaited: the send hangs at the gateway until the gate opens, while the
        // test goes on.
        auto sending = testing::markDone(page->_onSendTap(), std::make_shared<bool>());
        // Leaving the page before the gateway is reached would test a send that never started
        // instead of one in flight.
        ASSERT_TRUE(test::pumpUntil([&] { return gateway->sends > 0; }));
        EXPECT_TRUE(selection.state().isSending);
        if (destroy)
            page.reset();
        else
            page->setShown(false);
        gate.open();
        ASSERT_TRUE(test::pumpUntil([&] { return !selection.state().isSending; }));
        EXPECT_TRUE(toasts.isEmpty());
        // The gateway answered with success, yet the selection is kept, because no page was there
        // to act on the result.
        EXPECT_TRUE(selection.state().hasSelectedResources());
        // The gate dies at the end of this pass, so the gateway must not keep pointing at it.
        gateway->gate = nullptr;
        // The next pass waits for sends > 0 and would go on too early with the old count.
        gateway->sends = 0;
        page.reset();
        await(selection.clearSelection(false));
    }
}

// The bar depends on the pair of folder and target: the same selection is sendable again, without
// a hint, as soon as the computer is chosen. The view reflects each change at once, with no send
// attempted.
TEST_F(PageController, FolderToAPhoneIsBarredWithItsHint)
{
    makePage();
    selectFolder();
    selection.selectDevice("id-phone");
    EXPECT_FALSE(page->view().sendEnabled);
    EXPECT_EQ(page->view().hint, "Mobile devices do not currently support receiving folders");
    selection.selectDevice("id-pc");
    EXPECT_TRUE(page->view().sendEnabled);
    EXPECT_TRUE(page->view().hint.isEmpty());
}

// The label names the text, and the item count only when both are selected; files alone give a
// plain "Send". No device is chosen here, so the label does not depend on one.
TEST_F(PageController, SendLabelFollowsWhatIsSelected)
{
    makePage();
    selection.setClipboardText("hi");
    EXPECT_EQ(page->view().sendLabel, "Send clipboard text");
    selectFile();
    EXPECT_EQ(page->view().sendLabel, "Send 1 item(s) and text");
    selection.removeClipboardText();
    EXPECT_EQ(page->view().sendLabel, "Send");
}

// The texts are looked up again in the new language although neither the page nor the selection
// changed.
TEST_F(PageController, SendLabelAndHintFollowALanguageChange)
{
    makePage();
    selectFolder();
    selection.selectDevice("id-phone");
    QCoro::waitFor(LocaleSettings::instance().setLocale(AppLocale::de));
    // A copy, taken while German is set. The locale is process-wide, so it is put back before
    // anything is compared, and a failed comparison cannot leave German to later tests.
    const TransferPageView german = page->view();
    QCoro::waitFor(LocaleSettings::instance().setLocale(AppLocale::en));
    EXPECT_EQ(german.sendLabel, "Senden");
    EXPECT_EQ(german.hint, "Mobilgeräte können derzeit keine Ordner empfangen");
    EXPECT_EQ(page->view().sendLabel, "Send");
}

// Goes through the page, which drops a tap while there is nothing to send;
// selection.selectDevice() has no such condition.
TEST_F(PageController, DeviceTapsNeedSomethingToSend)
{
    makePage();
    page->selectDevice("id-pc");
    EXPECT_FALSE(selection.state().selectedDeviceId.has_value());
    selection.setClipboardText("hi");
    page->selectDevice("id-pc");
    EXPECT_EQ(selection.state().selectedDeviceId, "id-pc");
}

// Removal has two steps. requestDeviceRemoval() only looks the device up and asks for
// confirmation; _deleteOfflineDevice() is what follows the answer, and it checks the status and
// the page again, since both may have changed meanwhile.
TEST_F(PageController, DeviceRemoval)
{
    // Installed before makePage(), whose first load brings in these statuses.
    answerDevices({{"id-pc", "Desk PC", CONNECTION_STATUS_DISCONNECTED}, {"id-odd", "Odd", CONNECTION_STATUS_UNKNOWN}});
    caller.deleteDeviceHandler = [](core2host::Request_DeleteDevice) -> QCoro::Task<Result<core2host::EmptyResponse>> {
        co_return testing::okResult(core2host::EmptyResponse{});
    };
    makePage();
    selection.setClipboardText("hi");
    selection.selectDevice("id-pc");
    startCountingToasts();

    QStringList asked;
    QObject::connect(page.get(), &TransferPageController::deviceRemovalConfirmationRequested, page.get(),
                     [&](const QString&, const QString& name) { asked << name; });
    page->requestDeviceRemoval("id-missing");
    EXPECT_EQ(toasts, one("Device not found", ToastSinkKind::error));
    page->requestDeviceRemoval("id-pc");
    // The unknown id before this raised a toast and no question, so the list holds just the one
    // name.
    EXPECT_EQ(asked, QStringList{"Desk PC"});
    toasts.clear();

    // Unknown status: refused by the list without a request.
    await(page->_deleteOfflineDevice("id-odd"));
    EXPECT_EQ(toasts, one("Only offline devices can be deleted", ToastSinkKind::error));
    toasts.clear();

    await(page->_deleteOfflineDevice("id-pc"));
    EXPECT_EQ(toasts, one("Deleted \u2068Desk PC\u2069", ToastSinkKind::success));
    // The deleted device was the selected target, and the selection must not keep pointing at it.
    EXPECT_FALSE(selection.state().selectedDeviceId.has_value());
    // Exactly one request: the refused device of unknown status never reached the core.
    EXPECT_EQ(caller.calls.count("DeleteDevice"), 1);

    // Confirmed after the page went: nothing happens.
    page->setShown(false);
    await(page->_deleteOfflineDevice("id-odd"));
    EXPECT_EQ(caller.calls.count("DeleteDevice"), 1);
    EXPECT_EQ(toasts.size(), 1);
}

// A refresh ends when both the load and the minimum turning time are over. The delay asked for is
// what remains of 600 ms after the load, and further taps are ignored until then.
TEST_F(PageController, RefreshTurnsAtLeast600MsIgnoresARepeatAndShowsAFailureOnce)
{
    makePage();
    // makePage() has already loaded the list, so the refresh is counted from here.
    const int loadsBefore = caller.calls.count("GetAllDeviceInfos");
    Gate delayDone;
    delayGate = &delayDone;
    // The clock does not move during the load, so 0 ms have passed and the full 600 remain.
    nowMs = 1000;
    auto first = std::make_shared<bool>(false);
    auto running = testing::markDone(page->_onManualRefreshTap(), first);
    ASSERT_TRUE(test::pumpUntil([&] { return !delays.isEmpty(); }));
    EXPECT_TRUE(page->view().refreshing);
    // The answer came at once: the icon turns the whole 600 ms.
    EXPECT_EQ(delays, QList<int>{600});
    // Returns although the gate is still closed, which shows that the repeated tap does not join
    // the running refresh. The load count below confirms that it started no second one.
    await(page->_onManualRefreshTap());
    EXPECT_EQ(caller.calls.count("GetAllDeviceInfos"), loadsBefore + 1);
    delayDone.open();
    ASSERT_TRUE(test::pumpUntil([&] { return *first; }));
    EXPECT_FALSE(page->view().refreshing);
    EXPECT_TRUE(toasts.isEmpty());

    // The next refresh is awaited directly and would hang on a gate; without one its delay ends at
    // once.
    delayGate = nullptr;
    caller.getAllDeviceInfosHandler =
        [](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<core2host::Response_GetAllDeviceInfos>> {
        co_return testing::errorResult<core2host::Response_GetAllDeviceInfos>("core busy");
    };
    await(page->_onManualRefreshTap());
    EXPECT_EQ(toasts, one("core busy", ToastSinkKind::error));
    // A later failing load that no refresh asked for stays quiet.
    await(page->deviceList().loadDevices());
    EXPECT_EQ(toasts.size(), 1);
}

// The selection only stores a notice; the page turns it into a toast and then clears it. If it
// stayed in the state, each later state change would show it again.
TEST_F(PageController, EachNoticeIsOneToastAndIsCleared)
{
    makePage();
    selectFile();
    ASSERT_TRUE(test::pumpUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts, one("Added 1 items", ToastSinkKind::success));
    EXPECT_FALSE(selection.state().notice.has_value());
    // Any other state change keeps to the one toast.
    selection.setMediaExpanded();
    selection.selectDevice("id-pc");
    EXPECT_EQ(toasts.size(), 1);
}

// A notice left in the selection while no page is attached is dropped by the next page, since it
// speaks of something the user did before.
TEST_F(PageController, ANoticeThatCameWhileThePageWasAwayIsNotShownOnReturn)
{
    makePage();
    // The page is left while a folder is read; its notice comes with no page there.
    page.reset();
    selectFolder();
    // Makes sure that there is a notice to suppress; without it the empty toast list below would
    // prove nothing.
    ASSERT_TRUE(selection.state().notice.has_value());
    makePage();
    EXPECT_TRUE(toasts.isEmpty());
    // Later notices are shown, each once.
    selectFile();
    EXPECT_EQ(toasts, one("Added 1 items", ToastSinkKind::success));
}

// Files take precedence: when the clipboard offers both, its text is not taken. The page is
// checked again after the clipboard has been read, since reading may take a while.
TEST_F(PageController, PasteHandsFilesToTheSelectionUnlessThePageWent)
{
    makePage();
    clipboard->payload = {{dir.path() + "/a.txt"}, "ignored text"};
    await(page->_pasteFromClipboard());
    ASSERT_EQ(selection.state().items.size(), 1);
    EXPECT_FALSE(selection.state().clipboardText.has_value());
    await(selection.clearSelection(false));

    Gate gate;
    clipboard->gate = &gate;
    auto done = std::make_shared<bool>(false);
    // The payload still names a.txt, so a paste that went on after the page was hidden would add
    // it, and the last check would fail.
    auto pasting = testing::markDone(page->_pasteFromClipboard(), done);
    page->setShown(false);
    gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return *done; }));
    EXPECT_TRUE(selection.state().items.isEmpty());
}

// A drop without a single local file gives one error toast, not one per URL. A file URL that names
// localhost counts as local, one that names another host does not.
TEST_F(PageController, DropsTakeLocalFilesOnly)
{
    makePage();
    startCountingToasts();
    page->dropUrls({QUrl("https://example.org/a.txt"), QUrl("file://otherhost/tmp/a.txt")});
    ASSERT_TRUE(test::pumpUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts, one("No file path recognized", ToastSinkKind::error));
    page->dropUrls({QUrl::fromLocalFile(dir.path() + "/a.txt"), QUrl("file://localhost" + dir.path() + "/folder")});
    ASSERT_TRUE(test::pumpUntil([&] { return selection.state().items.size() == 2; }));
    // The folder comes first in the list although it was dropped second.
    EXPECT_EQ(selection.state().items[0].path, dir.path() + "/folder");
}

// The page shows a shortened form, but the dialog and the copy get the whole text with its line
// ending unchanged. CR LF is one grapheme, so "a\r\nb" counts 3.
TEST_F(PageController, ViewAndCopyOfTheClipboardText)
{
    makePage();
    selection.setClipboardText("a\r\nb");
    EXPECT_EQ(page->view().clipboardFirstLine, "a");
    EXPECT_EQ(page->view().clipboardCharCount, 3);
    QStringList opened;
    QObject::connect(page.get(), &TransferPageController::clipboardTextDialogRequested, page.get(),
                     [&](const QString& text) { opened << text; });
    page->viewClipboardText();
    EXPECT_EQ(opened, QStringList{"a\r\nb"});
    startCountingToasts();
    page->copyClipboardText("a\r\nb");
    EXPECT_EQ(copied, QStringList{"a\r\nb"});
    EXPECT_EQ(toasts, one("Copied to clipboard", ToastSinkKind::success));
}

// An image goes to the media grid and not to the file list. Its item is there at once; the preview
// path is filled in later, when the thumbnail is ready.
TEST_F(PageController, SelectedImagesGetTheirThumbnailsInTheGrid)
{
    makePage();
    // A real picture is written, because a thumbnail cannot be made from placeholder bytes.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(dir.path() + "/shot.png"));
    await(selection.addPaths({dir.path() + "/shot.png"}, "文件"));
    ASSERT_EQ(page->mediaItems()->count(), 1);
    ASSERT_TRUE(test::pumpUntil([&] { return !page->mediaItems()->items()[0].previewPath.isEmpty(); }));
    EXPECT_FALSE(page->mediaItems()->items()[0].loading);
    EXPECT_EQ(page->fileItems()->count(), 0);
}

// The first line is the first one that is not blank, trimmed, but the count covers the whole text,
// blanks included. In the second case that is 4 for the opening "\n", two blanks and CR LF, 10 for
// "second" with its blanks, 1 for "\n" and 5 for "third": 20. An accent, a skin tone or the second
// half of a flag joins what stands before it and adds nothing.
TEST(ClipboardEntryTexts, FirstLineAndGraphemes)
{
    struct Case {
        QString text;
        QString firstLine;
        int count;
    };
    const Case cases[] = {
        {"a\r\nb", "a", 3},
        {"\n  \r\n  second  \nthird", "second", 20},
        {"", "", 0},
        {QString::fromUtf8("e\u0301\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),
         QString::fromUtf8("e\u0301\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 2},
        {QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"), QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(clipboardFirstLine(c.text), c.firstLine);
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
}

// The file manager's own format is tried first and the URI list only after it. Its first line is
// the verb "copy" or "cut", which is skipped, so cut files are read like copied ones and nothing
// is moved. Text is read independently of files, and both are handed over together; choosing
// between them is left to the page.
TEST(SystemClipboard, CopiedFilesThenText)
{
    struct Case {
        const char* name;
        QMap<QString, QByteArray> formats;
        QStringList files;
        QString text;
    };
    const QString gnome = "x-special/gnome-copied-files";
    const QString uris = "text/uri-list";
    const QString plain = "text/plain";
    const Case cases[] = {
        {"copied", {{gnome, "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c\n"}}, {"/tmp/a b.txt", "/tmp/c"}, ""},
        {"cut is only read", {{gnome, "cut\r\nfile:///tmp/a\r\n"}}, {"/tmp/a"}, ""},
        {"copied files win over the uri list",
         {{gnome, "copy\nfile:///tmp/a"}, {uris, "file:///tmp/b"}},
         {"/tmp/a"},
         ""},
        {"uri list with comments and repeats",
         {{uris, "# comment\r\nfile:///tmp/a\r\nfile:///tmp/a\r\nfile://localhost/tmp/b\r\n"}},
         {"/tmp/a", "/tmp/b"},
         ""},
        {"other hosts and schemes are no files",
         {{uris, "file://server/share/a\nhttps://example.org/b\nsmb://server/c\n"}},
         {},
         ""},
        {"text trimmed", {{plain, "  hello there \n"}}, {}, "hello there"},
        {"files and text", {{uris, "file:///tmp/a"}, {plain, "x"}}, {"/tmp/a"}, "x"},
        {"nothing", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto formats = c.formats;
        // The reader keeps its own copy of the formats. It answers nullopt for one that is not
        // offered, which differs from a format that is offered with no bytes.
        SystemDesktopClipboardService service([formats](const QString& mime) -> std::optional<QByteArray> {
            if (!formats.contains(mime))
                return std::nullopt;
            return formats.value(mime);
        });
        const ClipboardPastePayload payload = await(service.readClipboardPayload());
        EXPECT_EQ(payload.filePaths, c.files);
        EXPECT_EQ(payload.text, c.text);
    }
}

// An exception from the reader does not reach the caller: the payload is the default one, the same
// as for a clipboard with nothing usable on it.
TEST(SystemClipboard, AReaderErrorReadsAsEmpty)
{
    SystemDesktopClipboardService service(
        [](const QString&) -> std::optional<QByteArray> { throw std::runtime_error("clipboard owner gone"); });
    EXPECT_EQ(await(service.readClipboardPayload()), ClipboardPastePayload{});
}

} // namespace
} // namespace pelu

#include "transfer_page_controller_test.moc"
