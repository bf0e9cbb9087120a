/*
 * Keeps what the user has gathered for a transfer (files, folders, a clipboard text) together with
 * the chosen device, as one state value. A change copies state_, edits the copy and hands it to
 * publish, the only place that assigns state_ and signals stateChanged. Paths arrive directly or
 * out of clipboard text, are resolved one after another, and then have previews warmed up in the
 * background, whose reports come back in timed batches. The controller can be destroyed or closed
 * during a wait, so a QPointer and closed_ are tested before state_ is read again.
 */
#include "transfer/transfer_selection_controller.h"

#include "files/preview_facade.h"
#include "foundation/app_logger.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>

namespace pelu {

namespace {
// Preview reports that arrive within this many milliseconds become one state change, so a large
// selection does not signal once per file.
constexpr int kPreviewFlushMs = 100;
} // namespace

// An absent newPreviewPath keeps the old preview, while a present one replaces it even if it is an
// empty string.
TransferSelectedItem TransferSelectedItem::copyWith(bool newLoading, std::optional<QString> newPreviewPath) const
{
    TransferSelectedItem next = *this;
    next.loading = newLoading;
    if (newPreviewPath)
        next.previewPath = std::move(*newPreviewPath);
    return next;
}

// Covers the items only, in their shown order; the clipboard text is not among them.
QList<TransferSelectedResource> TransferSelectionState::selectedResources() const
{
    QList<TransferSelectedResource> resources;
    resources.reserve(items.size());
    for (const TransferSelectedItem& item : items)
        resources << item.toResource();
    return resources;
}

TransferSelectionController::TransferSelectionController(QObject* parent)
    : TransferSelectionController(TransferFileOpsService::instance(), std::make_unique<PreviewFacade>(), parent)
{
}

TransferSelectionController::TransferSelectionController(const TransferFileOpsService& fileOps,
                                                         std::unique_ptr<PreviewFacade> previews, QObject* parent)
    : QObject(parent), _fileOps(fileOps), _previewFacade(std::move(previews)),
      _previewSessionId(QStringLiteral("desktop_") + QString::number(QDateTime::currentMSecsSinceEpoch()))
{
    // Single shot, so an idle controller has no ticking timer; _queuePreviewReport starts it again
    // for each batch.
    _previewFlushTimer.setSingleShot(true);
    _previewFlushTimer.setInterval(kPreviewFlushMs);
    connect(&_previewFlushTimer, &QTimer::timeout, this, &TransferSelectionController::_flushPreviewReports);
}

TransferSelectionController::~TransferSelectionController() = default;

// An equal state is dropped without a signal, so callers may publish without checking whether they
// changed anything. After closing, nothing gets through.
void TransferSelectionController::publish(TransferSelectionState next)
{
    if (closed_ || next == state_)
        return;
    // Assigned before the signal, so slots that read the state already see the new one.
    state_ = std::move(next);
    emit stateChanged();
}

// The counter gives each notice a new id, so the same message twice in a row still makes a
// different state and passes the equality test in publish. It copies the current state_, so call
// it after publishing the change it reports, not before.
void TransferSelectionController::_emitNotice(const QString& message, TransferNoticeKind kind)
{
    ++_noticeCounter;
    TransferSelectionState next = state_;
    next.notice = TransferNotice{_noticeCounter, message, kind};
    publish(std::move(next));
}

// The partition is stable, so the order within folders and within the rest survives: b.png, dirA,
// a.txt, dirB becomes dirA, dirB, b.png, a.txt.
QList<TransferSelectedItem> TransferSelectionController::_withDirectoryFirst(QList<TransferSelectedItem> items)
{
    std::stable_partition(items.begin(), items.end(), [](const TransferSelectedItem& item) {
        return item.kind == TransferSelectedItemKind::directory;
    });
    return items;
}

// Adds all the new paths or, if resolving one of them throws, none. A call during a send or
// another add is ignored without a notice.
QCoro::Task<void> TransferSelectionController::addPaths(QStringList paths, QString sourceLabel,
                                                        bool isDirectorySelection)
{
    if (closed_ || state_.isSending || state_.isProcessingSelection)
        co_return;
    // Seeded with the held items and extended in the loop, so it catches repeats of both kinds.
    // With /b already held, the input " /a ", "/a", "", "/b" leaves just /a.
    QSet<QString> seen;
    for (const TransferSelectedItem& item : state_.items)
        seen.insert(item.path);
    QStringList fresh;
    for (const QString& raw : paths) {
        const QString path = raw.trimmed();
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        fresh << path;
    }
    if (fresh.isEmpty()) {
        _emitNotice(t().desktopTransfer().noNewItems(), TransferNoticeKind::info);
        co_return;
    }
    // Published before the first wait, so the guard at the top turns away a second call made while
    // this one is suspended.
    TransferSelectionState processing = state_;
    processing.isProcessingSelection = true;
    processing.processingItemCount = static_cast<int>(fresh.size());
    processing.isProcessingDirectory = isDirectorySelection;
    publish(std::move(processing));

    QPointer<TransferSelectionController> self(this);
    QList<TransferSelectedItem> added;
    try {
        for (const QString& path : fresh) {
            const TransferResolvedPath resolved = co_await _fileOps.resolvePath(path);
            if (!self || closed_)
                co_return;
            added << TransferSelectedItem{
                resolved.path, resolved.displayName, resolved.kind, resolved.sizeText, QString(), false};
        }
    } catch (...) {
        // Clears the flag before passing the exception on; otherwise selectDevice and further adds
        // would stay blocked.
        if (self && !closed_) {
            TransferSelectionState failed = state_;
            failed.isProcessingSelection = false;
            publish(std::move(failed));
        }
        throw;
    }
    // Taken afresh after the waits, because other methods may have changed the state meanwhile,
    // for instance by removing an item.
    TransferSelectionState done = state_;
    done.isProcessingSelection = false;
    publish(done);
    // Read again because slots run inside publish and may have changed the state; reusing the
    // earlier copy would undo their changes.
    done = state_;
    done.items = _withDirectoryFirst(done.items + added);
    done.mediaExpanded = false;
    done.notice.reset();
    publish(std::move(done));
    _emitNotice(t().desktopTransfer().itemsAdded({static_cast<int>(added.size())}), TransferNoticeKind::success);
    _warmupPreviews(added);
    AppLogger::instance().info(QStringLiteral("[DesktopTransfer] add paths from ") + sourceLabel +
                               QStringLiteral(", count=") + QString::number(added.size()));
}

void TransferSelectionController::_warmupPreviews(const QList<TransferSelectedItem>& items)
{
    QList<PreviewWarmupItem> warmup;
    for (const TransferSelectedItem& item : items) {
        const bool media = item.kind == TransferSelectedItemKind::image || item.kind == TransferSelectedItemKind::video;
        warmup << PreviewWarmupItem{item.path, media};
    }
    // The facade may report after the controller is gone, so the callback holds a guarded pointer
    // instead of this.
    QPointer<TransferSelectionController> self(this);
    auto progress = [self](const QString& path, bool loading, bool, const std::optional<QString>& previewPath) {
        if (self)
            self->_queuePreviewReport({path, loading, previewPath});
    };
    // The lambda captures nothing and takes its values as parameters, since a coroutine keeps its
    // parameters in its frame but not the captures of a lambda object that has already died. The
    // shared facade thus lives until the warmup ends.
    auto run = [](std::shared_ptr<PreviewFacade> facade, QList<PreviewWarmupItem> batch, auto onProgress,
                  QString session) -> QCoro::Task<void> {
        co_await facade->warmupSelectionPreviews(std::move(batch), onProgress, session);
    };
    startUnawaited(run(_previewFacade, std::move(warmup), progress, _previewSessionId),
                   QStringLiteral("TransferSelectionController.warmupPreviews"));
}

void TransferSelectionController::_queuePreviewReport(PreviewReport report)
{
    if (closed_)
        return;
    _pendingPreviewReports << std::move(report);
    // A running timer is not restarted, so a batch goes out about 100 ms after its first report,
    // and a steady stream of reports cannot postpone it.
    if (!_previewFlushTimer.isActive())
        _previewFlushTimer.start();
}

void TransferSelectionController::_flushPreviewReports()
{
    QList<PreviewReport> reports;
    // Empties the queue before publishing, so a report queued by a slot during the publish lands
    // in the next batch.
    reports.swap(_pendingPreviewReports);
    _setPreviewStates(reports);
}

void TransferSelectionController::_setPreviewState(const QString& path, bool loading,
                                                   const std::optional<QString>& previewPath)
{
    _setPreviewStates({PreviewReport{path, loading, previewPath}});
}

// Applies the reports in order, so the last one for a path decides: loading without a preview,
// then finished with preview p, ends as finished with p. Reports for items removed in the meantime
// are skipped.
void TransferSelectionController::_setPreviewStates(const QList<PreviewReport>& reports)
{
    if (reports.isEmpty())
        return;
    // The row numbers come from state_ and stay valid for the copy below, because only item
    // contents change, not their number or order.
    QHash<QString, qsizetype> rows;
    rows.reserve(state_.items.size());
    for (qsizetype i = 0; i < state_.items.size(); ++i)
        rows.insert(state_.items[i].path, i);
    TransferSelectionState next = state_;
    bool changed = false;
    for (const PreviewReport& report : reports) {
        const auto row = rows.constFind(report.path);
        if (row == rows.cend())
            continue;
        TransferSelectedItem& item = next.items[*row];
        item = item.copyWith(report.loading, report.previewPath);
        changed = true;
    }
    if (!changed)
        return;
    // The kinds are untouched, so folders stay first.
    next.notice.reset();
    publish(std::move(next));
}

// File paths win: if one non-blank path is present, the text is ignored.
QCoro::Task<void> TransferSelectionController::addPathsFromClipboardPayload(QStringList filePaths, QString text)
{
    QStringList files;
    QSet<QString> seen;
    for (const QString& raw : filePaths) {
        const QString path = raw.trimmed();
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            files << path;
        }
    }
    if (!files.isEmpty()) {
        co_await addPaths(files, QStringLiteral("剪贴板"));
        co_return;
    }
    co_await _addPathsFromClipboardText(std::move(text));
}

// Text without path candidates is kept as clipboard text. Text with candidates is treated as paths
// only, so if none of them exists the user gets a notice and the text is not stored.
QCoro::Task<void> TransferSelectionController::_addPathsFromClipboardText(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        _emitNotice(t().desktopTransfer().noRecognizablePath(), TransferNoticeKind::info);
        co_return;
    }
    const QStringList candidates = TransferFileOpsService::extractPathCandidates(trimmed);
    if (candidates.isEmpty()) {
        setClipboardText(trimmed);
        co_return;
    }
    QPointer<TransferSelectionController> self(this);
    const QStringList existing = co_await _fileOps.filterExistingPaths(candidates);
    if (!self || closed_)
        co_return;
    if (existing.isEmpty()) {
        _emitNotice(t().desktopTransfer().pathNotFound(), TransferNoticeKind::info);
        co_return;
    }
    co_await addPaths(existing, QStringLiteral("剪贴板"));
}

void TransferSelectionController::setClipboardText(const QString& text)
{
    TransferSelectionState next = state_;
    next.clipboardText = text;
    next.mediaExpanded = false;
    next.notice.reset();
    publish(std::move(next));
    _emitNotice(t().home().clipboardTextAdded(), TransferNoticeKind::success);
}

void TransferSelectionController::removeClipboardText()
{
    if (!state_.clipboardText)
        return;
    TransferSelectionState next = state_;
    next.clipboardText.reset();
    next.notice.reset();
    publish(std::move(next));
    _emitNotice(t().desktopTransfer().clipboardTextRemoved(), TransferNoticeKind::success);
}

// Works as a toggle: choosing the selected device again deselects it, choosing another one
// replaces it. Without anything to send, or during a send or an add, the call does nothing.
void TransferSelectionController::selectDevice(const QString& deviceId)
{
    if (!state_.hasSelectedResources() || state_.isSending || state_.isProcessingSelection)
        return;
    TransferSelectionState next = state_;
    if (next.selectedDeviceId == deviceId)
        next.selectedDeviceId.reset();
    else
        next.selectedDeviceId = deviceId;
    publish(std::move(next));
}

void TransferSelectionController::clearSelectedDevice()
{
    TransferSelectionState next = state_;
    next.selectedDeviceId.reset();
    publish(std::move(next));
}

void TransferSelectionController::removeItem(const QString& path)
{
    TransferSelectionState next = state_;
    const qsizetype removed =
        next.items.removeIf([&path](const TransferSelectedItem& item) { return item.path == path; });
    if (removed == 0)
        return;
    next.items = _withDirectoryFirst(next.items);
    next.mediaExpanded = false;
    next.notice.reset();
    publish(std::move(next));
    // Both separators are handled: C:\pics\a.png becomes C:/pics/a.png and yields a.png. Without a
    // separator lastIndexOf gives -1, so mid starts at 0 and the whole path is the name.
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = normalized.mid(normalized.lastIndexOf(QLatin1Char('/')) + 1);
    _emitNotice(t().desktopTransfer().itemRemoved({name}), TransferNoticeKind::success);
}

// The caller gets the result even if the controller has gone; only the notice is dropped then.
// Success shows none.
QCoro::Task<RevealPathResult> TransferSelectionController::revealPath(QString path)
{
    QPointer<TransferSelectionController> self(this);
    const RevealPathResult result = co_await _fileOps.revealPath(std::move(path));
    if (!self || closed_)
        co_return result;
    switch (result) {
    case RevealPathResult::emptyPath: _emitNotice(t().desktopTransfer().pathEmpty(), TransferNoticeKind::error); break;
    case RevealPathResult::missingPath:
        _emitNotice(t().desktopTransfer().fileNotFound(), TransferNoticeKind::error);
        break;
    case RevealPathResult::failed: _emitNotice(t().desktopTransfer().revealFailed(), TransferNoticeKind::error); break;
    case RevealPathResult::success: break;
    }
    co_return result;
}

QCoro::Task<void> TransferSelectionController::clearSelection(bool showToast)
{
    if (!state_.hasSelectedResources())
        co_return;
    TransferSelectionState next = state_;
    // Not clear(): that keeps the storage of every item for the next selection.
    next.items = {};
    next.clipboardText.reset();
    next.mediaExpanded = false;
    next.selectedDeviceId.reset();
    next.notice.reset();
    // Published before the wait, so the selection looks empty at once and does not hang on the
    // preview cleanup.
    publish(std::move(next));
    QPointer<TransferSelectionController> self(this);
    const std::shared_ptr<PreviewFacade> facade = _previewFacade;
    const QString session = _previewSessionId;
    co_await facade->clearSession(session);
    if (!self || closed_)
        co_return;
    if (showToast)
        _emitNotice(t().desktopTransfer().selectionCleared(), TransferNoticeKind::success);
}

void TransferSelectionController::setSending(bool sending)
{
    TransferSelectionState next = state_;
    next.isSending = sending;
    publish(std::move(next));
}

// Only switches on; adding paths, removing an item, setting a clipboard text or clearing the
// selection folds the grid again.
void TransferSelectionController::setMediaExpanded()
{
    TransferSelectionState next = state_;
    next.mediaExpanded = true;
    publish(std::move(next));
}

void TransferSelectionController::clearNotice()
{
    TransferSelectionState next = state_;
    next.notice.reset();
    publish(std::move(next));
}

QCoro::Task<void> TransferSelectionController::close()
{
    if (closed_)
        co_return;
    const std::shared_ptr<PreviewFacade> facade = _previewFacade;
    const QString session = _previewSessionId;
    co_await facade->clearSession(session);
    closed_ = true;
}

// For callers that cannot wait. closed_ is set first, so later changes and preview reports are
// dropped at once, while the cleanup holds its own share of the facade and can outlive the
// controller.
void TransferSelectionController::closeDetached()
{
    if (closed_)
        return;
    closed_ = true;
    auto run = [](std::shared_ptr<PreviewFacade> facade, QString session) -> QCoro::Task<void> {
        co_await facade->clearSession(session);
    };
    startUnawaited(run(_previewFacade, _previewSessionId), QStringLiteral("TransferSelectionController.close"));
}

} // namespace pelu
