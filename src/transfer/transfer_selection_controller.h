#pragma once

#include "transfer/transfer_file_ops.h"
#include "transfer/transfer_send_use_case.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace pelu {

class PreviewFacade;

struct TransferSelectedItem {
    QString path;
    QString displayName;
    TransferSelectedItemKind kind = TransferSelectedItemKind::file;
    QString sizeText;
    QString previewPath;
    bool loading = false;

    TransferSelectedItem copyWith(bool newLoading, std::optional<QString> newPreviewPath = std::nullopt) const;
    TransferSelectedResource toResource() const { return {path, kind == TransferSelectedItemKind::directory}; }
    friend bool operator==(const TransferSelectedItem&, const TransferSelectedItem&) = default;
};

enum class TransferNoticeKind { info, success, error };

struct TransferNotice {
    int id = 0;
    QString message;
    TransferNoticeKind kind = TransferNoticeKind::info;
    friend bool operator==(const TransferNotice&, const TransferNotice&) = default;
};

struct TransferSelectionState {
    QList<TransferSelectedItem> items;
    std::optional<QString> clipboardText;
    bool mediaExpanded = false;
    std::optional<QString> selectedDeviceId;
    bool isSending = false;
    bool isProcessingSelection = false;
    int processingItemCount = 0;
    bool isProcessingDirectory = false;
    std::optional<TransferNotice> notice;

    bool hasSelectedResources() const { return !items.isEmpty() || clipboardText.has_value(); }
    bool canSend() const
    {
        return hasSelectedResources() && selectedDeviceId.has_value() && !isSending && !isProcessingSelection;
    }
    QList<TransferSelectedResource> selectedResources() const;
    friend bool operator==(const TransferSelectionState&, const TransferSelectionState&) = default;
};

// The Transfer page's selection: files and folders (folders first), one clipboard text and the
// target device. One per desktop shell; every user-visible outcome is a one-shot notice.
class TransferSelectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TransferSelectionController(QObject* parent = nullptr);
    // Tests hand in their own file operations and preview facade.
    TransferSelectionController(const TransferFileOpsService& fileOps, std::unique_ptr<PreviewFacade> previews,
                                QObject* parent = nullptr);
    ~TransferSelectionController() override;

    const TransferSelectionState& state() const { return state_; }

    // Errors of a path's resolution are passed on; nothing of the call is added then.
    QCoro::Task<void> addPaths(QStringList paths, QString sourceLabel, bool isDirectorySelection = false);
    QCoro::Task<void> addPathsFromClipboardPayload(QStringList filePaths, QString text);
    void setClipboardText(const QString& text);
    void removeClipboardText();
    void selectDevice(const QString& deviceId);
    void clearSelectedDevice();
    void removeItem(const QString& path);
    QCoro::Task<RevealPathResult> revealPath(QString path);
    QCoro::Task<void> clearSelection(bool showToast = true);
    void setSending(bool sending);
    void setMediaExpanded();
    void clearNotice();
    QCoro::Task<void> close();
    // The shell's end of the selection: closed at once, its preview session cleared afterwards.
    Q_INVOKABLE void closeDetached();

    struct PreviewReport {
        QString path;
        bool loading = false;
        std::optional<QString> previewPath;
    };
    // One preview report; a report for a path no longer selected is ignored.
    void _setPreviewState(const QString& path, bool loading, const std::optional<QString>& previewPath);
    // Reports in order, applied as one change of state.
    void _setPreviewStates(const QList<PreviewReport>& reports);
    static QList<TransferSelectedItem> _withDirectoryFirst(QList<TransferSelectedItem> items);

signals:
    void stateChanged();

private:
    void publish(TransferSelectionState next);
    void _emitNotice(const QString& message, TransferNoticeKind kind);
    QCoro::Task<void> _addPathsFromClipboardText(QString text);
    void _warmupPreviews(const QList<TransferSelectedItem>& items);
    void _queuePreviewReport(PreviewReport report);
    void _flushPreviewReports();

    const TransferFileOpsService& _fileOps;
    // Shared with the preview work in flight, which may outlive the controller.
    std::shared_ptr<PreviewFacade> _previewFacade;
    const QString _previewSessionId;
    int _noticeCounter = 0;
    bool closed_ = false;
    TransferSelectionState state_;
    // Warm-up reports of one short window go out together: one state change per window, not
    // one per thumbnail.
    QList<PreviewReport> _pendingPreviewReports;
    QTimer _previewFlushTimer;
};

} // namespace pelu
