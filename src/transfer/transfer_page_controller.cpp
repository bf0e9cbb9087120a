/*
 * Joins the selection, the device list and the current language into the one view that the
 * transfer page shows, and carries out the page's actions. Changes of any of these sources lead to
 * rebuild(), which recomputes the view and the three list models from scratch. Actions start
 * coroutines through startUnawaited(); these change the selection or the device list, whose
 * signals bring the result back to rebuild(). The page can be hidden or destroyed during an await,
 * so the coroutines hold guarded or shared pointers and check them before they touch the page or
 * show a toast.
 */
#include "transfer/transfer_page_controller.h"

#include "bridge/ffi_caller.h"
#include "files/file_types.h"
#include "foundation/peer_text.h"
#include "foundation/precise_delay.h"
#include "foundation/toast_sink.h"
#include "foundation/unawaited_task.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "monitoring/rum_monitor.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <exception>

namespace pelu {

using core2host_entity::PLATFORM_ANDROID;
using core2host_entity::PLATFORM_IOS;

// ---- device rows ----

TransferNearbyDeviceListModel::TransferNearbyDeviceListModel(QObject* parent) : KeyedItemListModel(parent) {}

// A new role has to be added here, in data() and in changedRoles(); missing from the last, its
// changes would not be announced to the view.
QHash<int, QByteArray> TransferNearbyDeviceListModel::roleNames() const
{
    return {{DeviceIdRole, "deviceId"},
            {NameRole, "name"},
            {IsOnlineRole, "isOnline"},
            {PlatformRole, "platform"},
            {SelectedRole, "selected"}};
}

QVariant TransferNearbyDeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const TransferNearbyDevice& d = items_[index.row()];
    switch (role) {
    case DeviceIdRole: return d.id;
    case NameRole: return d.name;
    case IsOnlineRole: return d.isOnline;
    case PlatformRole: return d.platform;
    case SelectedRole: return d.selected;
    }
    return {};
}

QList<int> TransferNearbyDeviceListModel::changedRoles(const TransferNearbyDevice& a,
                                                       const TransferNearbyDevice& b) const
{
    QList<int> roles;
    if (a.name != b.name)
        roles << NameRole;
    if (a.isOnline != b.isOnline)
        roles << IsOnlineRole;
    if (a.platform != b.platform)
        roles << PlatformRole;
    if (a.selected != b.selected)
        roles << SelectedRole;
    return roles;
}

// ---- item views ----

DesktopTransferFileItem TransferItemViewMapper::toFileItem(const TransferSelectedItem& item)
{
    const bool isDirectory = item.kind == TransferSelectedItemKind::directory;
    DesktopTransferFileItem view;
    view.id = item.path;
    view.name = item.displayName;
    view.sizeText = item.sizeText;
    // The icon depends on the display name and the directory flag, so a folder whose name ends
    // like a file's can still be told apart.
    view.icon =
        TransferFileVisualHelper::resolveIcon(item.displayName, TransferFileVisualHelper::kRowIconSize, isDirectory);
    switch (item.kind) {
    case TransferSelectedItemKind::directory: view.kind = DesktopTransferFileKind::directory; break;
    case TransferSelectedItemKind::image: view.kind = DesktopTransferFileKind::image; break;
    case TransferSelectedItemKind::video: view.kind = DesktopTransferFileKind::video; break;
    case TransferSelectedItemKind::file: view.kind = DesktopTransferFileKind::file; break;
    }
    return view;
}

DesktopTransferMediaItem TransferItemViewMapper::toMediaItem(const TransferSelectedItem& item)
{
    const bool isDirectory = item.kind == TransferSelectedItemKind::directory;
    DesktopTransferMediaItem view;
    view.id = item.path;
    view.previewPath = item.previewPath;
    view.icon =
        TransferFileVisualHelper::resolveIcon(item.displayName, TransferFileVisualHelper::kTileIconSize, isDirectory);
    view.isVideo = item.kind == TransferSelectedItemKind::video;
    view.isLivePhoto = false;
    view.loading = item.loading;
    view.name = item.displayName;
    return view;
}

// Skips blank lines and trims the first one with content: "\r\n  hello \nworld" gives "hello". A
// text of blanks alone gives an empty string.
QString clipboardFirstLine(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    for (const QString& piece : text.split(lineBreak)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

// Counts characters as a reader sees them, not UTF-16 units: an "e" followed by a combining accent
// counts as 1 although size() is 2.
int graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at position 0 and returns -1 past the end, so each pass stands for one
    // finished grapheme.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// ---- dependencies ----

namespace {

QString orEmpty(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

} // namespace

TransferPageDependencies TransferPageDependencies::system()
{
    TransferPageDependencies deps;
    deps.sendUseCase = std::make_shared<const TransferSendUseCase>(std::make_shared<FfiTransferSendGateway>());
    // The service is a static that nobody may delete; the empty deleter lets it travel in a
    // shared_ptr like an owned one.
    deps.clipboard = std::shared_ptr<const DesktopClipboardService>(&SystemDesktopClipboardService::instance(),
                                                                    [](const DesktopClipboardService*) {});
    deps.delay = [](std::chrono::milliseconds ms) -> QCoro::Task<void> { co_await waitPreciselyUnlessQuit(ms); };
    deps.now = [] {
        // The clock starts at the first call, so a reading means something only as a difference
        // from another reading.
        static QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock.elapsed();
    };
    deps.writeClipboardText = [](const QString& text) {
        // Without a QGuiApplication, as in a console test, there is no clipboard to ask for, and
        // the write does nothing.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    };
    return deps;
}

// ---- controller ----

TransferPageController::TransferPageController(QObject* parent)
    : TransferPageController(TransferPageDependencies::system(), parent)
{
}

// The models are created before the first rebuild(), which fills them. With no selection or device
// list yet, that gives an empty view with its label already in the current language.
TransferPageController::TransferPageController(TransferPageDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), fileItems_(new DesktopTransferFileListModel(this)),
      mediaItems_(new DesktopTransferMediaListModel(this)), devices_(new TransferNearbyDeviceListModel(this))
{
    // The Send label and the hint are texts of the current language.
    connect(&LocaleSettings::instance(), &LocaleSettings::localeChanged, this, [this] { rebuild(); });
    rebuild();
}

// The device list is shared, and a running refresh or deletion may hold it longer than the page
// does, so it is closed explicitly rather than left to its destructor.
TransferPageController::~TransferPageController()
{
    if (deviceList_)
        deviceList_->close();
}

void TransferPageController::setSelection(TransferSelectionController* selection)
{
    if (selection_ == selection)
        return;
    // The old selection's signal is cut first; otherwise its later changes would still call
    // onSelectionState() on behalf of the new one.
    disconnect(selectionConnection_);
    selection_ = selection;
    // A notice that came while no page was there has had its moment: only later ones are shown.
    lastNoticeId_.reset();
    if (selection_ && selection_->state().notice)
        lastNoticeId_ = selection_->state().notice->id;
    if (selection_)
        selectionConnection_ = connect(selection_, &TransferSelectionController::stateChanged, this,
                                       &TransferPageController::onSelectionState);
    emit selectionChanged();
    // Called by hand because the new selection has not signalled anything yet. With a null
    // selection this empties the view.
    onSelectionState();
}

void TransferPageController::setShown(bool shown)
{
    if (shown_ == shown)
        return;
    shown_ = shown;
    // The first showing creates the device list and starts loading it. Hiding the page keeps the
    // list, so a later showing finds the devices already there.
    if (shown_)
        deviceList();
    emit shownChanged();
}

// Creates the list on first use and returns the same one afterwards. The pointer is stored and the
// signal connected before init() starts, so a state change made during init() already reaches
// rebuild() with deviceList_ set.
DeviceListCubit& TransferPageController::deviceList()
{
    if (!deviceList_) {
        deviceList_ = std::make_shared<DeviceListCubit>();
        connect(deviceList_.get(), &DeviceListCubit::stateChanged, this, [this] {
            rebuild();
            applyRefreshFeedback();
        });
        startUnawaited(deviceList_->init(), "device list init");
    }
    return *deviceList_;
}

void TransferPageController::onSelectionState()
{
    if (selection_) {
        const auto& notice = selection_->state().notice;
        // The id is remembered before the toast is shown and the notice cleared, so a state change
        // that still carries the same notice does not show it twice.
        if (notice && notice->id != lastNoticeId_) {
            lastNoticeId_ = notice->id;
            switch (notice->kind) {
            case TransferNoticeKind::info: ToastSink::info(notice->message); break;
            case TransferNoticeKind::success: ToastSink::success(notice->message); break;
            case TransferNoticeKind::error: ToastSink::error(notice->message); break;
            }
            selection_->clearNotice();
        }
    }
    rebuild();
}

// Only looks and never creates the list: null means either that no list exists yet or that the id
// is not in it.
LocalDeviceInfoPtr TransferPageController::findDevice(const QString& deviceId) const
{
    if (!deviceList_)
        return nullptr;
    for (const auto& device : deviceList_->state().devices)
        if (device->deviceId == deviceId)
            return device;
    return nullptr;
}

// Computes the whole page state anew instead of patching it, so the order in which selection,
// devices and language change does not matter. Handlers such as send() and paste() test the
// resulting view_, not the raw state.
void TransferPageController::rebuild()
{
    const TransferSelectionState state = selection_ ? selection_->state() : TransferSelectionState{};
    const QList<LocalDeviceInfoPtr> deviceInfos =
        deviceList_ ? deviceList_->state().devices : QList<LocalDeviceInfoPtr>{};
    const auto& tr = t();

    TransferPageView next;
    next.hasSelection = state.hasSelectedResources();
    next.hasItems = !state.items.isEmpty();
    next.hasClipboardText = state.clipboardText.has_value();
    next.clipboardText = orEmpty(state.clipboardText);
    next.clipboardFirstLine = pelu::clipboardFirstLine(next.clipboardText);
    next.clipboardCharCount = graphemeCount(next.clipboardText);
    next.mediaExpanded = state.mediaExpanded;
    // Off while items are being processed or sent; paste() and selectDevice() do nothing then.
    next.panelEnabled = !state.isProcessingSelection && !state.isSending;
    next.isProcessing = state.isProcessingSelection;
    next.processingItemCount = state.processingItemCount;
    next.isProcessingDirectory = state.isProcessingDirectory;
    next.isSending = state.isSending;
    next.selectedDeviceId = orEmpty(state.selectedDeviceId);
    next.refreshing = refreshing_;

    LocalDeviceInfoPtr target;
    // target stays null when the selected device has left the list. The folder bar below then does
    // not apply, and canSend() alone decides.
    if (state.selectedDeviceId)
        for (const auto& device : deviceInfos)
            if (device->deviceId == *state.selectedDeviceId) {
                target = device;
                break;
            }
    bool hasDirectory = false;
    for (const auto& item : state.items)
        hasDirectory = hasDirectory || item.kind == TransferSelectedItemKind::directory;
    // One folder among the items is enough to bar a phone target. The same condition turns Send
    // off and fills the hint, so the user sees why.
    const bool barred =
        hasDirectory && target && (target->platform == PLATFORM_ANDROID || target->platform == PLATFORM_IOS);
    next.sendEnabled = state.canSend() && !barred;
    next.hint = barred ? tr.desktopTransfer().directoryToMobileBlocked() : QString();
    // Files alone give the plain label and text alone its own one. Three items with a text give
    // the combined label with a count of 3; the text is not counted.
    if (!next.hasClipboardText)
        next.sendLabel = tr.common().send();
    else if (!next.hasItems)
        next.sendLabel = tr.desktopTransfer().sendClipboardText();
    else
        next.sendLabel = tr.desktopTransfer().sendFilesAndTextLabel({.count = int(state.items.size())});

    QList<DesktopTransferFileItem> files;
    QList<DesktopTransferMediaItem> media;
    // Media go to the tile list and everything else, folders included, to the row list. Each item
    // lands in exactly one of them, in selection order.
    for (const auto& item : state.items) {
        if (TransferItemViewMapper::isMedia(item))
            media << TransferItemViewMapper::toMediaItem(item);
        else
            files << TransferItemViewMapper::toFileItem(item);
    }
    // The models are set before the comparison below, because a change may concern rows alone: a
    // renamed device alters no field of the view, yet its row has to follow.
    fileItems_->setItems(files);
    mediaItems_->setItems(media);

    QList<TransferNearbyDevice> rows;
    for (const auto& device : deviceInfos)
        rows << TransferNearbyDevice{device->deviceId, device->deviceName, device->isOnline(), int(device->platform),
                                     state.selectedDeviceId && *state.selectedDeviceId == device->deviceId};
    devices_->setItems(rows);

    // Skipping an equal view spares QML a pass over its bindings; many source signals change
    // nothing that the page shows.
    if (next == view_)
        return;
    view_ = std::move(next);
    emit viewChanged();
}

// Reports the outcome of a manual refresh at most once. It runs on every device list change, waits
// while the status is loading, and uses up the pending flag at the first other status, even when
// there is no error or the page is hidden.
void TransferPageController::applyRefreshFeedback()
{
    if (!refreshFeedbackPending_ || !deviceList_)
        return;
    const DeviceListState& state = deviceList_->state();
    if (state.status == DeviceListStatus::loading)
        return;
    refreshFeedbackPending_ = false;
    if (state.status == DeviceListStatus::error && !orEmpty(state.errorMessage).isEmpty() && stillShown())
        ToastSink::error(*state.errorMessage);
}

// ---- actions ----

void TransferPageController::selectDevice(const QString& deviceId)
{
    // A device can be chosen only once there is something to send, and not while the panel is
    // busy.
    if (!selection_ || !view_.hasSelection || !view_.panelEnabled)
        return;
    selection_->selectDevice(deviceId);
}

void TransferPageController::send()
{
    // Tested here as well as in the button, so a call that comes by another way cannot start a
    // send while the view forbids it.
    if (!view_.sendEnabled)
        return;
    startUnawaited(_onSendTap(), "transfer send");
}

void TransferPageController::refreshDevices()
{
    startUnawaited(_onManualRefreshTap(), "device refresh");
}

void TransferPageController::paste()
{
    if (!view_.panelEnabled)
        return;
    startUnawaited(_pasteFromClipboard(), "paste");
}

void TransferPageController::addPickedFiles(const QList<QUrl>& files)
{
    startUnawaited(_pickFiles(files), "pick files");
}

void TransferPageController::addPickedDirectory(const QUrl& folder)
{
    startUnawaited(_pickDirectory(folder), "pick folder");
}

void TransferPageController::dropUrls(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        // Only this machine's files; a URL of another scheme or host has no path here.
        QString path;
        if (url.isLocalFile() && (url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
            // toLocalFile() would keep the host in the path, as in "//localhost/tmp/a"; clearing
            // it gives "/tmp/a".
            QUrl local = url;
            local.setHost(QString());
            path = local.toLocalFile().trimmed();
        }
        if (!path.isEmpty())
            paths << path;
    }
    // An empty list is handed on too: _handleDropPaths() answers it with a toast, so a drop of web
    // links alone does not pass in silence.
    startUnawaited(_handleDropPaths(paths), "drop");
}

void TransferPageController::clearSelection()
{
    if (selection_)
        startUnawaited(selection_->clearSelection(true), "clear selection");
}

void TransferPageController::expandMedia()
{
    if (selection_)
        selection_->setMediaExpanded();
}

void TransferPageController::revealItem(const QString& path)
{
    if (!selection_)
        return;
    // The lambda captures nothing and takes its data as parameters, because these are copied into
    // the coroutine's frame. Captures would live in the lambda object, which is gone when
    // revealItem() returns while the reveal may still be running.
    auto reveal = [](QPointer<TransferSelectionController> selection, QString target) -> QCoro::Task<void> {
        co_await selection->revealPath(target);
    };
    startUnawaited(reveal(selection_, path), "reveal");
}

void TransferPageController::removeItem(const QString& path)
{
    if (selection_ && stillShown())
        selection_->removeItem(path);
}

void TransferPageController::removeClipboardText()
{
    if (selection_ && stillShown())
        selection_->removeClipboardText();
}

void TransferPageController::viewClipboardText()
{
    if (!selection_ || !stillShown())
        return;
    // Only asks for the dialog; the text travels with the signal, so the dialog needs no access to
    // the selection.
    if (const auto& text = selection_->state().clipboardText)
        emit clipboardTextDialogRequested(*text);
}

void TransferPageController::copyClipboardText(const QString& text)
{
    // The text is written even when the page is no longer shown; only the toast depends on that.
    if (deps_.writeClipboardText)
        deps_.writeClipboardText(text);
    if (stillShown())
        ToastSink::success(t().common().copiedToClipboard());
}

// First half of a deletion: it only asks for confirmation. The device is looked up for its name,
// and deleteDevice() does the work once the user agrees.
void TransferPageController::requestDeviceRemoval(const QString& deviceId)
{
    if (!stillShown())
        return;
    const LocalDeviceInfoPtr device = findDevice(deviceId);
    if (!device) {
        ToastSink::error(t().desktopTransfer().deviceNotFound());
        return;
    }
    emit deviceRemovalConfirmationRequested(device->deviceId, device->deviceName);
}

void TransferPageController::deleteDevice(const QString& deviceId)
{
    startUnawaited(_deleteOfflineDevice(deviceId), "delete device");
}

QString TransferPageController::_fileFailureMessage(const TransferSendResult& result)
{
    const auto& dt = t().desktopTransfer();
    // A failed result without a type has nothing more precise to say, so it gets the general
    // message.
    if (!result.failureType)
        return t().transferStatus().sendFailed();
    switch (*result.failureType) {
    case TransferSendFailureType::emptySelection: return dt.emptySelection();
    case TransferSendFailureType::noDeviceSelected: return dt.selectTargetDevice();
    case TransferSendFailureType::directoryToMobileNotAllowed: return dt.directoryToMobileNotAllowed();
    case TransferSendFailureType::sendingInProgress: return dt.sendingInProgress();
    case TransferSendFailureType::ffiError:
        // The reason is quoted only when there is one; an empty one would leave a sentence with a
        // gap.
        return result.message && !result.message->isEmpty() ? dt.sendFailedReason({.reason = *result.message})
                                                            : t().transferStatus().sendFailed();
    case TransferSendFailureType::exception: return dt.sendException();
    }
    return t().transferStatus().sendFailed();
}

namespace {

// No error means that the text was delivered. An optional around this struct says whether there
// was a text part at all.
struct TextPartOutcome {
    std::optional<QString> error;
};

// Sends the text to one device and turns the answer into an outcome the page can show. Its
// parameters are taken by value, so they live in the coroutine's frame until the answer is there.
// Both results are reported to monitoring with the text's length, not its content.
QCoro::Task<TextPartOutcome> sendClipboardTextPart(LocalDeviceInfoPtr target, QString text)
{
    // Without a device nothing is sent or reported; the outcome just carries the prompt to choose
    // one.
    if (!target || target->deviceId.isEmpty())
        co_return TextPartOutcome{t().desktopTransfer().selectTargetDevice()};
    core2host::Request_SendClipboardText request;
    request.set_destdeviceid(target->deviceId.toStdString());
    request.set_text(text.toStdString());
    const auto result = co_await FFICallerFactory::instance().caller().sendClipboardText(std::move(request));
    const AppError& error = result.second;
    RumData data{{QStringLiteral("side"), QStringLiteral("send")},
                 {QStringLiteral("ok"), error.isOk()},
                 {QStringLiteral("chars"), int(text.size())}};
    if (error.isOk()) {
        RumMonitor::reportLog(QStringLiteral("clipboard_sync"), data);
        co_return TextPartOutcome{};
    }
    // The value's name, without the enumeration's "AppErrorCode." prefix.
    data.insert(QStringLiteral("error_code"), appErrorCodeText(error.code).section(QLatin1Char('.'), -1));
    // The code goes to monitoring, while the user sees the error's own message or, if that is
    // empty, a general one.
    RumMonitor::reportErrorLog(QStringLiteral("clipboard_sync"), data);
    co_return TextPartOutcome{error.message && !error.message->isEmpty() ? *error.message
                                                                         : t().home().sendClipboardTextFailed()};
}

// A finished task that holds nothing. It has the same type as filePart(), so _onSendTap() can pick
// either one and await it in the same way.
QCoro::Task<std::optional<TransferSendResult>> noFilePart()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<TextPartOutcome>> noTextPart()
{
    co_return std::nullopt;
}

// Holds its own reference to the use case, which thus outlives a page that is destroyed during the
// send. It also wraps the result in an optional to match noFilePart().
QCoro::Task<std::optional<TransferSendResult>> filePart(std::shared_ptr<const TransferSendUseCase> useCase,
                                                        TransferSendParams params)
{
    co_return co_await useCase->execute(std::move(params));
}

QCoro::Task<std::optional<TextPartOutcome>> textPart(LocalDeviceInfoPtr target, QString text)
{
    co_return co_await sendClipboardTextPart(std::move(target), std::move(text));
}

} // namespace

// Sends the files and the clipboard text as two independent parts and sums both up in one toast. A
// full success clears the selection; after a failure of either part it is kept, so the user can
// try again.
QCoro::Task<void> TransferPageController::_onSendTap()
{
    QPointer<TransferPageController> self(this);
    QPointer<TransferSelectionController> selection = selection_;
    if (!selection)
        co_return;
    // A copy, so that the send and its messages describe the selection as it was at the tap,
    // whatever changes during the awaits.
    const TransferSelectionState s = selection->state();
    LocalDeviceInfoPtr target = s.selectedDeviceId ? findDevice(*s.selectedDeviceId) : nullptr;
    // The name is fixed before the awaits, as the device may leave the list meanwhile. Without a
    // device a general word stands in for it.
    const QString targetName = peer_text::isolated(target ? target->deviceName : t().desktopTransfer().targetDevice());
    const bool hasItems = !s.items.isEmpty();
    const bool hasText = s.clipboardText.has_value();

    // Locks the panel and Send through rebuild(). The exits below turn it off again, and a new
    // return added after this line has to do the same, or the page stays locked.
    selection->setSending(true);
    std::optional<TransferSendResult> files;
    std::optional<TextPartOutcome> text;
    try {
        TransferSendParams params;
        if (hasItems) {
            params.resources = s.selectedResources();
            if (target) {
                params.targetDeviceId = target->deviceId;
                params.targetDeviceName = target->deviceName;
                params.targetPlatform = target->platform;
            }
        }
        // Both parts run at once; the outcome waits for both.
        auto fileTask = hasItems ? filePart(deps_.sendUseCase, std::move(params)) : noFilePart();
        auto textTask = hasText ? textPart(target, *s.clipboardText) : noTextPart();
        // QCoro tasks start when they are called, so the text is already on its way while this
        // line waits for the files.
        files = co_await std::move(fileTask);
        text = co_await std::move(textTask);
    } catch (...) {
        // The selection can be gone by now, hence the guarded pointer. The exception is passed on
        // after the unlock and not swallowed here.
        if (selection)
            selection->setSending(false);
        throw;
    }

    // self is tested before stillShown(), which must not be called on a destroyed page. The
    // selection has a lifetime of its own and is unlocked even when the page is gone; no toast is
    // shown and the items are kept.
    if (!self || !self->stillShown()) {
        if (selection)
            selection->setSending(false);
        co_return;
    }
    // A part that was not asked for counts as a success. With files alone textOk is true from the
    // start, and the files decide.
    const bool filesOk = !hasItems || (files && files->ok);
    const bool textOk = !hasText || (text && !text->error);
    const int count = files && files->sentCount ? *files->sentCount : 0;
    const auto& tr = t();
    if (filesOk && textOk) {
        if (hasItems && hasText)
            ToastSink::success(tr.desktopTransfer().sentFilesAndText({.count = count, .name = targetName}));
        else if (hasText)
            ToastSink::success(tr.home().sentTextTo({.name = targetName}));
        else
            ToastSink::success(tr.desktopTransfer().sentItemsTo(
                {.count = count,
                 .name = files && files->deviceName ? peer_text::isolated(*files->deviceName) : targetName}));
        // Cleared while the sending flag is still on, so Send does not come back for items that
        // have just gone out. The pointer is tested again afterwards, since the selection may
        // vanish during this await.
        if (selection)
            co_await selection->clearSelection(false);
        if (selection)
            selection->setSending(false);
        co_return;
    }
    // Both messages are prepared, but only that of a failed part reaches the toast.
    const QString textMessage = text && text->error ? *text->error : tr.home().sendClipboardTextFailed();
    const QString fileMessage = files ? _fileFailureMessage(*files) : tr.transferStatus().sendFailed();
    QString message;
    // With both parts present there are three cases. If two files arrive and the text fails, the
    // toast names the count of 2, the device and the text's error; if only the files fail, it says
    // that the text got through.
    if (hasItems && hasText) {
        if (!filesOk && !textOk)
            message = tr.home().combinedFailure({.fileError = fileMessage, .textError = textMessage});
        else if (!textOk)
            message = tr.home().sentFilesTextFailed({.count = count, .name = targetName, .textError = textMessage});
        else
            message = tr.home().fileFailTextDelivered({.fileError = fileMessage});
    } else {
        message = hasItems ? fileMessage : textMessage;
    }
    ToastSink::error(message);
    if (selection)
        selection->setSending(false);
}

// Reloads the devices and keeps the refreshing state on for at least 600 ms, so that a quick
// answer does not make the indicator flicker.
QCoro::Task<void> TransferPageController::_onManualRefreshTap()
{
    // A tap during a running refresh is ignored, so there is one load and one pending feedback at
    // a time.
    if (refreshing_)
        co_return;
    QPointer<TransferPageController> self(this);
    refreshing_ = true;
    rebuild();
    const qint64 started = deps_.now ? deps_.now() : 0;
    deviceList();
    // This reference keeps the list alive until the load ends, even if the page goes away first.
    std::shared_ptr<DeviceListCubit> list = deviceList_;
    auto load = list->loadDevices();
    refreshFeedbackPending_ = true;
    // The load may have ended within the call above, when the flag was not yet set and its signal
    // brought no feedback. This direct call covers that case; if the list is still loading, it
    // returns and leaves the flag for a later signal.
    applyRefreshFeedback();
    co_await std::move(load);
    if (!self)
        co_return;
    const qint64 elapsed = (deps_.now ? deps_.now() : 0) - started;
    // A load of 150 ms is followed by a wait of 450 ms, and one of 700 ms by none. Without a clock
    // both readings are 0, so the full 600 ms are waited.
    if (elapsed < 600 && deps_.delay) {
        // Copied into the frame, because deps_ goes with the page if that is destroyed during the
        // wait.
        auto delay = deps_.delay;
        co_await delay(std::chrono::milliseconds(600 - elapsed));
    }
    if (!self)
        co_return;
    // A page that is no longer shown turns nothing; its next refresh may start again.
    refreshing_ = false;
    rebuild();
}

// Reads the clipboard and hands both files and text to the selection, which decides what to take.
// A failure in either step ends in the same toast.
QCoro::Task<void> TransferPageController::_pasteFromClipboard()
{
    QPointer<TransferPageController> self(this);
    try {
        // A reference of its own, so the reader outlives the page while the read is under way.
        auto clipboard = deps_.clipboard;
        const ClipboardPastePayload payload = co_await clipboard->readClipboardPayload();
        // The selection is read after the await, so the paste goes to the one that the page has
        // now, not the one it had at the tap.
        if (!self || !self->stillShown() || !selection_)
            co_return;
        QPointer<TransferSelectionController> selection = selection_;
        co_await selection->addPathsFromClipboardPayload(payload.filePaths, payload.text);
    } catch (...) {
        if (self && self->stillShown())
            ToastSink::error(t().desktopTransfer().pasteFailed());
    }
}

QCoro::Task<void> TransferPageController::_pickFiles(QList<QUrl> files)
{
    QPointer<TransferPageController> self(this);
    QStringList paths;
    for (const QUrl& url : files) {
        // URLs that are not local files are passed over without a message, and the rest are still
        // added.
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        if (!path.isEmpty())
            paths << path;
    }
    // An empty list is what a cancelled dialog leaves, so it ends quietly, unlike an empty drop.
    if (paths.isEmpty() || !stillShown() || !selection_)
        co_return;
    try {
        QPointer<TransferSelectionController> selection = selection_;
        const QString label = QString::fromUtf8("文件");
        co_await selection->addPaths(paths, label);
    } catch (...) {
        if (self && self->stillShown())
            ToastSink::error(t().desktopTransfer().pickFilesFailed());
    }
}

QCoro::Task<void> TransferPageController::_pickDirectory(QUrl folder)
{
    QPointer<TransferPageController> self(this);
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : QString();
    // A cancelled dialog gives an empty URL, which is not a local file and ends here without a
    // toast.
    if (path.isEmpty() || !stillShown() || !selection_)
        co_return;
    try {
        QPointer<TransferSelectionController> selection = selection_;
        const QStringList paths{path};
        const QString label = QString::fromUtf8("目录");
        co_await selection->addPaths(paths, label, true);
    } catch (...) {
        if (self && self->stillShown())
            ToastSink::error(t().desktopTransfer().pickDirectoryFailed());
    }
}

QCoro::Task<void> TransferPageController::_handleDropPaths(QStringList paths)
{
    // The user did drop something, so finding no path in it is reported rather than ignored.
    if (paths.isEmpty()) {
        ToastSink::error(t().desktopTransfer().noPathRecognized());
        co_return;
    }
    if (!selection_)
        co_return;
    QPointer<TransferSelectionController> selection = selection_;
    const QString label = QString::fromUtf8("拖拽");
    co_await selection->addPaths(paths, label);
}

// Second half of a deletion, after the confirmation. The device is looked up again, since it may
// have left the list while the dialog was open.
QCoro::Task<void> TransferPageController::_deleteOfflineDevice(QString deviceId)
{
    if (!stillShown())
        co_return;
    const LocalDeviceInfoPtr device = findDevice(deviceId);
    if (!device) {
        ToastSink::error(t().desktopTransfer().deviceNotFound());
        co_return;
    }
    QPointer<TransferPageController> self(this);
    deviceList();
    // Held through the await, so the deletion can finish even when the page is destroyed
    // meanwhile.
    std::shared_ptr<DeviceListCubit> list = deviceList_;
    const AppError error = co_await list->deleteOfflineDevice(device);
    if (!self || !self->stillShown())
        co_return;
    if (error.isOk()) {
        // The choice is compared after the await: if the user has picked another device in the
        // meantime, that one stays selected.
        if (selection_ && selection_->state().selectedDeviceId == device->deviceId)
            selection_->clearSelectedDevice();
        ToastSink::success(t().home().deviceDeleted({.name = peer_text::isolated(device->deviceName)}));
        co_return;
    }
    ToastSink::error(error.message && !error.message->isEmpty() ? *error.message : t().home().deleteDeviceFailed());
}

} // namespace pelu
