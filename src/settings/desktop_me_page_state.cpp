/*
 * Drives the desktop "me" page: it reads settings and device data from the core, saves a new
 * device name or download folder, opens folders and links, and exports logs. Page calls start
 * coroutines that are not awaited, and these change one value object through update(), which
 * signals when it really differs. The text being typed is kept apart from that value, with its own
 * signals. After a wait, a coroutine checks a QPointer before touching the page state, because the
 * page may have closed. The row, tile and button answers at the end are derived from the flags the
 * coroutines set.
 */
#include "settings/desktop_me_page_state.h"

#include <memory>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include "bridge/ffi_caller.h"
#include "bridge/helpers/device_name_helper.h"
#include "foundation/toast_sink.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"
#include "settings/log_exporter.h"
#include "settings/me_page_platform.h"

#ifndef PELU_XIAOHONGSHU_URL
// Applies only when the build defines no address. A replacement must be a string literal, because
// QStringLiteral wraps it below.
#define PELU_XIAOHONGSHU_URL "https://www.xiaohongshu.com/"
#endif
#ifndef PELU_DOUYIN_URL
#define PELU_DOUYIN_URL "https://www.douyin.com/"
#endif

namespace pelu {

namespace {

// Signals the end of a raced task.
class Completion : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void done();
};

// Awaits `task` for at most `limit` on a timer of `timers`; after that answers
// FFI_CALL_REQUEST_TIMEOUT with `message` and drops the task's later answer.
template <typename T>
QCoro::Task<Result<T>> withDeadline(QCoro::Task<Result<T>> task, TimerSource& timers, std::chrono::milliseconds limit,
                                    QString message)
{
    // Shared with the inner coroutine, which may outlive this one: a late answer still has a slot
    // to write to. That coroutine takes everything as parameters, since captures would die with
    // the temporary lambda while it is suspended.
    auto completion = std::make_shared<Completion>();
    auto result = std::make_shared<std::optional<Result<T>>>();
    // A read that throws is reported; the wait then ends at the limit.
    startUnawaited(
        [](QCoro::Task<Result<T>> pending, std::shared_ptr<Completion> signal,
           std::shared_ptr<std::optional<Result<T>>> slot) -> QCoro::Task<> {
            *slot = co_await std::move(pending);
            emit signal->done();
        }(std::move(task), completion, result),
        QStringLiteral("DesktopMe.withDeadline"));
    // A task that finished without suspending has already fired its signal, so waiting now would
    // only end at the limit.
    if (!*result) {
        const std::unique_ptr<OneShotTimer> deadline = timers.makeTimer();
        // The raw pointer is enough here, because this coroutine holds completion for longer than
        // the timer, which is local to the block.
        deadline->start(int(limit.count()), [signal = completion.get()] { emit signal->done(); });
        co_await qCoro(completion.get(), &Completion::done);
    }
    // The slot decides, not whichever side fired: both the answer and the timer emit the same
    // signal, and an empty slot means the limit came first.
    if (*result)
        co_return std::move(**result);
    co_return Result<T>{std::nullopt, AppError{AppErrorCode::FFI_CALL_REQUEST_TIMEOUT, message, std::nullopt}};
}

IFFICaller& caller()
{
    return FFICallerFactory::instance().caller();
}

} // namespace

MeDeviceInfo MeDeviceInfo::fromCore(const core2host_entity::DeviceInfo& info)
{
    // The platform stays a plain number taken from the core's enum value.
    return {QString::fromStdString(info.devicename()), int(info.deviceplatform())};
}

DesktopMePageState::DesktopMePageState(QObject* parent) : QObject(parent) {}

DesktopMePageState::~DesktopMePageState() = default;

// Applies a change to a copy and publishes it as a whole, so several fields changed together cause
// one signal and an unchanged value causes none. Listeners already see the new state when the
// signal arrives.
template <typename Change> void DesktopMePageState::update(Change change)
{
    DesktopMePageValue next = state_;
    change(next);
    if (next == state_)
        return;
    state_ = std::move(next);
    emit stateChanged();
}

MePagePlatform& DesktopMePageState::platform() const
{
    return MePagePlatform::instance();
}

void DesktopMePageState::start()
{
    // Later calls do nothing; a failed device read is repeated through retryDeviceInfo instead.
    if (started_)
        return;
    started_ = true;
    startUnawaited(_loadPageData(), QStringLiteral("DesktopMe._loadPageData"));
}

// The text is set before the reset signal, so a handler that reads it gets the new name. The reset
// is sent even when the text was already equal, a case in which setDeviceNameFieldText stays
// silent.
void DesktopMePageState::putNameIntoField(const QString& name)
{
    setDeviceNameFieldText(name);
    emit deviceNameFieldReset();
}

void DesktopMePageState::setDeviceNameFieldText(const QString& text)
{
    if (fieldText_ == text)
        return;
    fieldText_ = text;
    emit deviceNameFieldTextChanged();
}

QVariantMap DesktopMePageState::editDeviceNameField(const QString& edited)
{
    // Must run before the field text is replaced, since the edit is fitted against the previous
    // text. The caller gets back the accepted text and caret, which may differ from what was
    // typed.
    const DeviceNameHelper::FieldEdit fit = DeviceNameHelper::fitEdit(fieldText_, edited);
    setDeviceNameFieldText(fit.text);
    return {{QStringLiteral("text"), fit.text}, {QStringLiteral("caret"), int(fit.caret)}};
}

QCoro::Task<> DesktopMePageState::_loadPageData()
{
    QPointer<DesktopMePageState> self(this);
    update([](DesktopMePageValue& s) {
        s.isLoadingAppSetting = true;
        s.isLoadingDeviceInfo = true;
        s.appSettingError.reset();
        s.deviceInfoError.reset();
    });
    // Both reads start at once; their answers are applied together.
    auto settingsTask = caller().getAppSetting(core2host::EmptyRequest{});
    auto deviceTask = withDeadline(caller().getLocalDeviceInfo(core2host::EmptyRequest{}), *timers_, kDeviceInfoTimeout,
                                   t().desktopMe().getDeviceInfoTimeout());
    // Waiting for the settings first does not lengthen the device read: its time limit has been
    // running since it started.
    auto settings = co_await std::move(settingsTask);
    auto device = co_await std::move(deviceTask);
    if (!self)
        co_return;
    // Carries the outcome out of the change, so that the field is filled only after the new state
    // is in place and announced.
    bool deviceRead = false;
    update([&](DesktopMePageValue& s) {
        s.isLoadingAppSetting = false;
        // An answer that reports success but carries no body also counts as a failure.
        if (!settings.second.isOk() || !settings.first) {
            s.appSettingError = settings.second.message.value_or(t().desktopMe().readAppSettingsFailed());
        } else {
            s.downloadPath = QString::fromStdString(settings.first->appsetting().downloadpath());
        }
        s.isLoadingDeviceInfo = false;
        if (device.second.isOk() && device.first) {
            s.deviceInfo = MeDeviceInfo::fromCore(device.first->deviceinfo());
            // Kept separately from deviceInfo, so that a name still being saved can be shown
            // without altering what the core reported.
            s.deviceName = s.deviceInfo->deviceName;
            s.deviceInfoError.reset();
            // The first load ends any editing, whereas _refreshLocalDeviceInfo leaves that flag
            // alone.
            s.isEditingDeviceName = false;
            deviceRead = true;
        } else {
            s.deviceInfoError = device.second.message.value_or(t().desktopMe().readDeviceInfoFailed());
        }
    });
    if (deviceRead)
        putNameIntoField(state_.deviceName);
}

// With showLoading false the row keeps its present content while the core is asked, as after a
// successful rename. The old error then stays until an answer arrives.
QCoro::Task<> DesktopMePageState::_refreshLocalDeviceInfo(bool showLoading)
{
    QPointer<DesktopMePageState> self(this);
    if (showLoading) {
        update([](DesktopMePageValue& s) {
            s.isLoadingDeviceInfo = true;
            s.deviceInfoError.reset();
        });
    }
    auto deviceTask = withDeadline(caller().getLocalDeviceInfo(core2host::EmptyRequest{}), *timers_, kDeviceInfoTimeout,
                                   t().desktopMe().getDeviceInfoTimeout());
    auto device = co_await std::move(deviceTask);
    if (!self)
        co_return;
    bool deviceRead = false;
    update([&](DesktopMePageValue& s) {
        s.isLoadingDeviceInfo = false;
        if (device.second.isOk() && device.first) {
            s.deviceInfo = MeDeviceInfo::fromCore(device.first->deviceinfo());
            s.deviceName = s.deviceInfo->deviceName;
            s.deviceInfoError.reset();
            deviceRead = true;
        } else {
            s.deviceInfoError = device.second.message.value_or(t().desktopMe().readDeviceInfoFailed());
        }
    });
    if (deviceRead)
        putNameIntoField(state_.deviceName);
}

void DesktopMePageState::_startEditDeviceName()
{
    // Without known device info there is no name to edit, and during a load or save the name could
    // change under the user.
    if (state_.isLoadingDeviceInfo || state_.isSavingDeviceName || !state_.deviceInfo)
        return;
    update([](DesktopMePageValue& s) { s.isEditingDeviceName = true; });
    // Starts from the current name, discarding leftover text from an earlier edit.
    putNameIntoField(state_.deviceName);
    emit deviceNameFocusRequested();
}

void DesktopMePageState::_onDeviceNameFocusChanged(bool hasFocus)
{
    if (!hasFocus)
        startUnawaited(_saveDeviceNameOnBlur(), QStringLiteral("DesktopMe._saveDeviceNameOnBlur"));
}

QCoro::Task<> DesktopMePageState::_saveDeviceNameOnBlur()
{
    // Focus can be lost when no edit is open, and such a loss must not save anything.
    if (!state_.isEditingDeviceName)
        co_return;
    QPointer<DesktopMePageState> self(this);
    const QString previous = state_.deviceName;
    const QString name = DeviceNameHelper::normalize(fieldText_);
    // Cleared before the first wait, so a second loss of focus during the save stops at the check
    // above.
    update([](DesktopMePageValue& s) { s.isEditingDeviceName = false; });
    // An empty or unchanged name needs no request. The raw text can still differ from the old
    // name, for instance when it was wiped, so the field is then put back.
    if (name.isEmpty() || name == previous) {
        if (fieldText_ != previous)
            putNameIntoField(previous);
        co_return;
    }
    // The new name is shown before the core has confirmed it; previous is kept for putting it back
    // on failure.
    update([&](DesktopMePageValue& s) {
        s.isSavingDeviceName = true;
        s.deviceName = name;
    });
    core2host::Request_UpdateDeviceInfo request;
    request.set_devicename(name.toStdString());
    auto updateTask = caller().updateDeviceInfo(std::move(request));
    const AppError error = (co_await std::move(updateTask)).second;
    if (!self)
        co_return;
    if (error.isOk()) {
        update([](DesktopMePageValue& s) {
            s.isSavingDeviceName = false;
            s.deviceInfoError.reset();
        });
        ToastSink::success(t().me().deviceNameUpdated());
        // Reads the device again, so the page ends up with the name the core reports rather than
        // the one sent.
        auto refresh = _refreshLocalDeviceInfo(false);
        co_await std::move(refresh);
        co_return;
    }
    update([&](DesktopMePageValue& s) {
        s.isSavingDeviceName = false;
        s.deviceName = previous;
    });
    putNameIntoField(previous);
    ToastSink::error(error.message.value_or(t().desktopMe().deviceNameUpdateFailed()));
}

// Returns the chosen folder, or nothing when the user cancels or the page is gone.
QCoro::Task<std::optional<QString>> DesktopMePageState::runFolderPicker()
{
    const QString title = t().desktopMe().chooseDownloadDirectoryDialogTitle();
    // The picker opens in the current folder for received files, when there is one.
    QString start = state_.downloadPath.value_or(QString()).trimmed();
    if (!start.isEmpty()) {
        // Asked off the event loop: the folder may sit on a slow or unreachable disk.
        QPointer<DesktopMePageState> self(this);
        QFuture<bool> isFolder = QtConcurrent::run([start] { return QFileInfo(start).isDir(); });
        const bool usable = co_await isFolder;
        if (!self)
            co_return std::nullopt;
        // A start folder that is missing or is not a directory is dropped, and the picker then
        // gets none.
        if (!usable)
            start.clear();
    }
    // Some platforms bring their own picker. Elsewhere the page is asked to show a dialog and must
    // reply through completeFolderPick.
    if (platform().picksDirectories()) {
        auto pick = platform().pickDirectory(title, start);
        co_return co_await std::move(pick);
    }
    emit folderPickerRequested(title, start.isEmpty() ? QUrl() : QUrl::fromLocalFile(start));
    // The wait begins after the request was emitted, so the reply has to come later than that
    // call. A cancelled dialog must reply as well, with an empty URL, or this coroutine stays
    // suspended.
    const QUrl folder = co_await qCoro(this, &DesktopMePageState::folderPickFinished);
    if (folder.isEmpty())
        co_return std::nullopt;
    // A folder that is not a local file keeps its full URL text.
    co_return folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
}

void DesktopMePageState::completeFolderPick(const QUrl& folder)
{
    emit folderPickFinished(folder);
}

QCoro::Task<> DesktopMePageState::_pickDirectory()
{
    QPointer<DesktopMePageState> self(this);
    try {
        auto pick = runFolderPicker();
        const std::optional<QString> picked = co_await std::move(pick);
        if (!self)
            co_return;
        // A blank path is treated like a cancelled dialog, without a message.
        if (!picked || picked->trimmed().isEmpty())
            co_return;
        auto save = _saveDownloadPath(picked->trimmed());
        co_await std::move(save);
    } catch (const PlatformError& e) {
        qDebug().noquote() << QStringLiteral("[DesktopMe] directory picker failed: ") +
                QString::fromStdString(e.what()) + QStringLiteral("\n");
        if (self)
            ToastSink::error(t().desktopMe().directoryAuthFailed());
    }
}

// Takes the path by value, because the caller passes a temporary that is gone before this
// coroutine resumes. The write test comes first, so a folder that fails it is never sent to the
// core.
QCoro::Task<> DesktopMePageState::_saveDownloadPath(QString path)
{
    QPointer<DesktopMePageState> self(this);
    auto check = _validateDirectoryWritable(path);
    const std::optional<QString> problem = co_await std::move(check);
    if (!self)
        co_return;
    if (problem) {
        ToastSink::error(*problem);
        co_return;
    }
    update([](DesktopMePageValue& s) { s.isSavingDownloadPath = true; });
    core2host::Request_UpdateAppSetting request;
    request.set_downloadpath(path.toStdString());
    auto updateTask = caller().updateAppSetting(std::move(request));
    const AppError error = (co_await std::move(updateTask)).second;
    if (!self)
        co_return;
    update([&](DesktopMePageValue& s) {
        s.isSavingDownloadPath = false;
        // The shown path changes only after the core accepted it; on failure the old one stays and
        // just the saving flag is cleared.
        if (error.isOk()) {
            s.downloadPath = path;
            s.appSettingError.reset();
        }
    });
    if (!error.isOk())
        ToastSink::error(error.message.value_or(t().desktopMe().saveFailed()));
}

QCoro::Task<std::optional<QString>> DesktopMePageState::_validateDirectoryWritable(QString path)
{
    // Fetched before the wait, so that only local values are used afterwards and no check for a
    // closed page is needed. An empty result means the folder is writable.
    const QString notWritable = t().desktopMe().directoryNotWritable();
    QFuture<bool> work =
        QtConcurrent::run([path] { return writeTestPasses(path, QStringLiteral(".pelu_write_test")); });
    const bool writable = co_await work;
    if (writable)
        co_return std::nullopt;
    co_return notWritable;
}

QCoro::Task<> DesktopMePageState::_openFolder()
{
    QPointer<DesktopMePageState> self(this);
    const QString path = state_.downloadPath.value_or(QString());
    if (path.isEmpty()) {
        ToastSink::error(t().desktopMe().pathEmptyCannotOpen());
        co_return;
    }
    auto open = platform().openFolder(path);
    const bool opened = co_await std::move(open);
    // Once the page is gone, a failure is not reported.
    if (!opened && self)
        ToastSink::error(t().desktopMe().openFolderFailed());
}

QCoro::Task<> DesktopMePageState::_openOfficialChannel(QUrl address)
{
    QPointer<DesktopMePageState> self(this);
    bool opened = false;
    try {
        auto open = platform().openUrl(address);
        opened = co_await std::move(open);
    } catch (...) {
        // An exception ends in the same message as a plain false answer.
        opened = false;
    }
    if (!opened && self)
        ToastSink::error(t().me().openFailedRetry());
}

QCoro::Task<> DesktopMePageState::_exportLogsToDownloadPath()
{
    // A second request during a running export is ignored.
    if (state_.isExportingLogs)
        co_return;
    QPointer<DesktopMePageState> self(this);
    const QString folder = state_.downloadPath.value_or(QString()).trimmed();
    if (folder.isEmpty()) {
        ToastSink::error(t().desktopMe().setDownloadPathFirst());
        co_return;
    }
    update([](DesktopMePageValue& s) { s.isExportingLogs = true; });
    QString archive;
    std::exception_ptr failure;
    try {
        auto work = logExporter().exportAllLogsToDirectory(folder);
        archive = co_await std::move(work);
    } catch (...) {
        // Kept for later, so that the check for a closed page comes before any message, on success
        // and failure alike.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        ToastSink::error(t().desktopMe().exportLogsFailed({.error = logExportFailureText(failure)}));
    } else {
        ToastSink::success(t().desktopMe().logsExported({.path = archive}));
    }
    // Reached on both outcomes; if it were skipped, every later export would stop at the first
    // check.
    update([](DesktopMePageValue& s) { s.isExportingLogs = false; });
}

void DesktopMePageState::retryDeviceInfo()
{
    startUnawaited(_refreshLocalDeviceInfo(true), QStringLiteral("DesktopMe._refreshLocalDeviceInfo"));
}
void DesktopMePageState::pickDirectory()
{
    startUnawaited(_pickDirectory(), QStringLiteral("DesktopMe._pickDirectory"));
}
void DesktopMePageState::openFolder()
{
    // Repeats the button's condition here, so a call that comes while the path is being saved does
    // nothing.
    if (canOpenFolder())
        startUnawaited(_openFolder(), QStringLiteral("DesktopMe._openFolder"));
}
void DesktopMePageState::openXiaohongshu()
{
    startUnawaited(_openOfficialChannel(_xiaohongshuUrl()), QStringLiteral("DesktopMe._openOfficialChannel"));
}
void DesktopMePageState::openDouyin()
{
    startUnawaited(_openOfficialChannel(_douyinUrl()), QStringLiteral("DesktopMe._openOfficialChannel"));
}
void DesktopMePageState::exportLogs()
{
    startUnawaited(_exportLogsToDownloadPath(), QStringLiteral("DesktopMe._exportLogsToDownloadPath"));
}

QVariantList DesktopMePageState::faqItems() const
{
    const auto& me = t().me();
    const auto& desktop = t().desktopMe();
    // The answers on missing devices and on viewing received files use desktop wording; the other
    // texts come from the general page. The array order is the display order.
    const std::pair<QString, QString> pairs[] = {
        {me.faqNoDeviceQ(), desktop.faqNoDeviceA()},
        {me.faqContentQ(), me.faqContentA()},
        {me.faqInterruptedQ(), me.faqInterruptedA()},
        {me.faqViewReceivedQ(), desktop.faqViewReceivedA()},
        {me.faqSpeedQ(), me.faqSpeedA()},
    };
    QVariantList items;
    for (const auto& [question, answer] : pairs) {
        items.append(QVariantMap{{QStringLiteral("question"), question}, {QStringLiteral("answer"), answer}});
    }
    return items;
}

const QUrl& DesktopMePageState::_xiaohongshuUrl()
{
    // Built on the first call and kept, which makes returning a reference valid.
    static const QUrl url(QStringLiteral(PELU_XIAOHONGSHU_URL));
    return url;
}

const QUrl& DesktopMePageState::_douyinUrl()
{
    static const QUrl url(QStringLiteral(PELU_DOUYIN_URL));
    return url;
}

QString DesktopMePageState::deviceInfoErrorText() const
{
    if (state_.deviceInfoError)
        return *state_.deviceInfoError;
    // deviceRow also reports a failure when there is no device info and no error, so a general
    // text is needed for that case.
    return t().desktopMe().readDeviceInfoFailed();
}

// The order of the checks sets the priority. Loading hides an older error, and an error hides
// editing and saving, so a retry shows the loading row even if the last read failed.
DesktopMePageState::DeviceRow DesktopMePageState::deviceRow() const
{
    if (state_.isLoadingDeviceInfo)
        return DeviceLoading;
    if (state_.deviceInfoError || !state_.deviceInfo)
        return DeviceFailed;
    if (state_.isEditingDeviceName)
        return DeviceEditing;
    if (state_.isSavingDeviceName)
        return DeviceSaving;
    return DeviceViewing;
}

DesktopMePageState::LocationTile DesktopMePageState::locationTile() const
{
    if (state_.isLoadingAppSetting)
        return LocationReading;
    if (state_.appSettingError)
        return LocationReadFailed;
    // A path of blanks only, such as "  ", counts as not set.
    if (!state_.downloadPath || state_.downloadPath->trimmed().isEmpty())
        return LocationNotSet;
    return LocationSet;
}

// True when locationTile gives LocationSet and no new path is being saved: with a valid path and
// isSavingDownloadPath true, the tile still shows the location but the folder cannot be opened.
bool DesktopMePageState::canOpenFolder() const
{
    return state_.downloadPath && !state_.downloadPath->trimmed().isEmpty() && !state_.isLoadingAppSetting &&
        !state_.isSavingDownloadPath && !state_.appSettingError;
}

} // namespace pelu

#include "desktop_me_page_state.moc"
