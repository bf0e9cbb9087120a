#pragma once

#include "controls/models/keyed_item_list_model.h"
#include "discovery/device_list_cubit.h"
#include "files/desktop_transfer_file_list_model.h"
#include "files/desktop_transfer_media_list_model.h"
#include "transfer/desktop_clipboard_service.h"
#include "transfer/transfer_selection_controller.h"
#include "transfer/transfer_send_use_case.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pelu {

// One row of the nearby-devices card.
struct TransferNearbyDevice {
    QString id;
    QString name;
    bool isOnline = false;
    int platform = 0;
    bool selected = false;
    friend bool operator==(const TransferNearbyDevice&, const TransferNearbyDevice&) = default;
};

class TransferNearbyDeviceListModel : public KeyedItemListModel<TransferNearbyDevice> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by TransferPageController")
    Q_PROPERTY(int count READ count NOTIFY countChangedSignal)
public:
    enum Role { DeviceIdRole = Qt::UserRole + 1, NameRole, IsOnlineRole, PlatformRole, SelectedRole };
    explicit TransferNearbyDeviceListModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }

signals:
    void countChangedSignal();

protected:
    QList<int> changedRoles(const TransferNearbyDevice& a, const TransferNearbyDevice& b) const override;
    void countChanged() override { emit countChangedSignal(); }
};

// Selected items as rows of the shared file list and tiles of the media grid.
struct TransferItemViewMapper {
    static DesktopTransferFileItem toFileItem(const TransferSelectedItem& item);
    static DesktopTransferMediaItem toMediaItem(const TransferSelectedItem& item);
    static bool isMedia(const TransferSelectedItem& item)
    {
        return item.kind == TransferSelectedItemKind::image || item.kind == TransferSelectedItemKind::video;
    }
};

// The clipboard entry's texts: the first non-blank line and the number of grapheme clusters.
QString clipboardFirstLine(const QString& text);
int graphemeCount(const QString& text);

// What the Transfer page draws, derived from the selection and the device list.
struct TransferPageView {
    bool hasSelection = false;
    bool hasItems = false;
    bool hasClipboardText = false;
    QString clipboardText;
    QString clipboardFirstLine;
    int clipboardCharCount = 0;
    bool mediaExpanded = false;
    bool panelEnabled = true;
    bool isProcessing = false;
    int processingItemCount = 0;
    bool isProcessingDirectory = false;
    bool isSending = false;
    QString selectedDeviceId;
    bool sendEnabled = false;
    QString sendLabel;
    QString hint;
    bool refreshing = false;
    friend bool operator==(const TransferPageView&, const TransferPageView&) = default;
};

// What the page's controller uses besides the selection; tests hand in fakes.
struct TransferPageDependencies {
    std::shared_ptr<const TransferSendUseCase> sendUseCase;
    std::shared_ptr<const DesktopClipboardService> clipboard;
    // Waits the given time (a refresh turns its icon at least 600 ms).
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay;
    // Milliseconds of a steady clock.
    std::function<qint64()> now;
    // Puts a text on the system clipboard.
    std::function<void(const QString&)> writeClipboardText;

    static TransferPageDependencies system();
};

// The Transfer page's controller: it owns the page's device list, derives what the page draws,
// and runs sends, refreshes, picks, drops, pastes and the menu and dialog answers. After every
// wait it goes on with the page only while the page is still shown; the selection is used
// whether or not it is.
class TransferPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pelu::TransferSelectionController* selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(pelu::DesktopTransferFileListModel* fileItems READ fileItems CONSTANT)
    Q_PROPERTY(pelu::DesktopTransferMediaListModel* mediaItems READ mediaItems CONSTANT)
    Q_PROPERTY(pelu::TransferNearbyDeviceListModel* devices READ devices CONSTANT)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY viewChanged)
    Q_PROPERTY(bool hasItems READ hasItems NOTIFY viewChanged)
    Q_PROPERTY(bool hasClipboardText READ hasClipboardText NOTIFY viewChanged)
    Q_PROPERTY(QString clipboardText READ clipboardText NOTIFY viewChanged)
    Q_PROPERTY(QString clipboardFirstLine READ clipboardFirstLine NOTIFY viewChanged)
    Q_PROPERTY(int clipboardCharCount READ clipboardCharCount NOTIFY viewChanged)
    Q_PROPERTY(bool mediaExpanded READ mediaExpanded NOTIFY viewChanged)
    Q_PROPERTY(bool panelEnabled READ panelEnabled NOTIFY viewChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY viewChanged)
    Q_PROPERTY(int processingItemCount READ processingItemCount NOTIFY viewChanged)
    Q_PROPERTY(bool isProcessingDirectory READ isProcessingDirectory NOTIFY viewChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY viewChanged)
    Q_PROPERTY(QString selectedDeviceId READ selectedDeviceId NOTIFY viewChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY viewChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY viewChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY viewChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY viewChanged)
public:
    // Made from QML: the system's parts.
    explicit TransferPageController(QObject* parent = nullptr);
    TransferPageController(TransferPageDependencies dependencies, QObject* parent = nullptr);
    ~TransferPageController() override;

    TransferSelectionController* selection() const { return selection_; }
    void setSelection(TransferSelectionController* selection);
    bool shown() const { return shown_; }
    void setShown(bool shown);
    DesktopTransferFileListModel* fileItems() const { return fileItems_; }
    DesktopTransferMediaListModel* mediaItems() const { return mediaItems_; }
    TransferNearbyDeviceListModel* devices() const { return devices_; }
    const TransferPageView& view() const { return view_; }
    // The page's device list, made at first use.
    DeviceListCubit& deviceList();

    bool hasSelection() const { return view_.hasSelection; }
    bool hasItems() const { return view_.hasItems; }
    bool hasClipboardText() const { return view_.hasClipboardText; }
    QString clipboardText() const { return view_.clipboardText; }
    QString clipboardFirstLine() const { return view_.clipboardFirstLine; }
    int clipboardCharCount() const { return view_.clipboardCharCount; }
    bool mediaExpanded() const { return view_.mediaExpanded; }
    bool panelEnabled() const { return view_.panelEnabled; }
    bool isProcessing() const { return view_.isProcessing; }
    int processingItemCount() const { return view_.processingItemCount; }
    bool isProcessingDirectory() const { return view_.isProcessingDirectory; }
    bool isSending() const { return view_.isSending; }
    QString selectedDeviceId() const { return view_.selectedDeviceId; }
    bool sendEnabled() const { return view_.sendEnabled; }
    QString sendLabel() const { return view_.sendLabel; }
    QString hint() const { return view_.hint; }
    bool refreshing() const { return view_.refreshing; }

    // Page actions; each runs on its own and reports through toasts.
    Q_INVOKABLE void selectDevice(const QString& deviceId);
    Q_INVOKABLE void send();
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void paste();
    Q_INVOKABLE void addPickedFiles(const QList<QUrl>& files);
    Q_INVOKABLE void addPickedDirectory(const QUrl& folder);
    Q_INVOKABLE void dropUrls(const QList<QUrl>& urls);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void expandMedia();
    Q_INVOKABLE void revealItem(const QString& path);
    // Answers of the page's menus and dialogs.
    Q_INVOKABLE void removeItem(const QString& path);
    Q_INVOKABLE void removeClipboardText();
    Q_INVOKABLE void viewClipboardText();
    Q_INVOKABLE void copyClipboardText(const QString& text);
    Q_INVOKABLE void requestDeviceRemoval(const QString& deviceId);
    Q_INVOKABLE void deleteDevice(const QString& deviceId);

    // The coroutines behind the actions, for tests.
    QCoro::Task<void> _onSendTap();
    QCoro::Task<void> _onManualRefreshTap();
    QCoro::Task<void> _pasteFromClipboard();
    QCoro::Task<void> _pickFiles(QList<QUrl> files);
    QCoro::Task<void> _pickDirectory(QUrl folder);
    QCoro::Task<void> _handleDropPaths(QStringList paths);
    QCoro::Task<void> _deleteOfflineDevice(QString deviceId);

    static QString _fileFailureMessage(const TransferSendResult& result);

signals:
    void selectionChanged();
    void shownChanged();
    void viewChanged();
    // The page asks the user to confirm; a yes comes back as deleteDevice.
    void deviceRemovalConfirmationRequested(const QString& deviceId, const QString& deviceName);
    // The page opens the clipboard text dialog with this text.
    void clipboardTextDialogRequested(const QString& text);

private:
    bool stillShown() const { return shown_; }
    void rebuild();
    void onSelectionState();
    void applyRefreshFeedback();
    LocalDeviceInfoPtr findDevice(const QString& deviceId) const;

    TransferPageDependencies deps_;
    QPointer<TransferSelectionController> selection_;
    QMetaObject::Connection selectionConnection_;
    // Shared so that a wait on it keeps it alive past the page.
    std::shared_ptr<DeviceListCubit> deviceList_;
    DesktopTransferFileListModel* fileItems_;
    DesktopTransferMediaListModel* mediaItems_;
    TransferNearbyDeviceListModel* devices_;
    TransferPageView view_;
    bool shown_ = false;
    bool refreshing_ = false;
    bool refreshFeedbackPending_ = false;
    std::optional<int> lastNoticeId_;
};

} // namespace pelu
