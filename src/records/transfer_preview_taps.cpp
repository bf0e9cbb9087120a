/*
 * Turns taps in a transfer preview into a toast, a reveal in the file manager or an outcome number
 * for QML. summaryTap() returns the decision of handlePreviewSummaryNavigation() directly.
 * itemTap() asks for the same decision first and goes on to the tapped entry only when that is
 * notHandled. The entry's local copy is then tested, and only an existing one reaches
 * revealEntry(), which runs on unawaited while itemTap() already answers handled.
 */
#include "records/transfer_preview_taps.h"

#include "files/preview_actions.h"
#include "foundation/toast_sink.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"

#include <QFileInfo>
#include <QPointer>

namespace pelu {

namespace {

bool localEntryExists(const QVariantMap& entry)
{
    const QString path = entry.value(QStringLiteral("localPath")).toString();
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // The kind must match too: a plain file at the path of an entry marked isDirectory counts as
    // missing.
    return entry.value(QStringLiteral("isDirectory")).toBool() ? info.isDir() : info.isFile();
}

// Both parameters are taken by value because the coroutine outlives the call that starts it; a
// reference to the caller's map would dangle after the first suspension.
QCoro::Task<> revealEntry(QVariantMap entry, QPointer<QObject> section)
{
    const QString path = entry.value(QStringLiteral("localPath")).toString();
    const bool folder = entry.value(QStringLiteral("isDirectory")).toBool();
    if (path.isEmpty()) {
        ToastSink::error(t().transferPreview().missingFile());
        co_return;
    }
    const DesktopFileRevealResult result = co_await DesktopFileRevealHelper::revealInFileManager(path, folder);
    // A section that was null from the start also ends here, so its reveal reports no failure.
    if (!section)
        co_return;
    switch (result) {
    case DesktopFileRevealResult::success: break;
    // The path was there when itemTap() tested it, but it can vanish before the reveal.
    case DesktopFileRevealResult::missingPath:
        ToastSink::error(folder ? t().transferPreview().missingDirectory() : t().transferPreview().missingFile());
        break;
    case DesktopFileRevealResult::failed: ToastSink::error(t().openFile().openFailed()); break;
    }
}

} // namespace

PreviewTapOutcome handlePreviewSummaryNavigation(TransferPreviewCardContext context, bool inScope, bool hasFallback,
                                                 bool showBlockedToastWithoutNavigation)
{
    const bool inProgress = isInProgressContext(context);
    if (!inScope) {
        if (hasFallback)
            return PreviewTapOutcome::fallback;
        // Outside a scope and without a fallback, a running transfer goes on to the toast if the
        // flag asks for it; a finished one stops here. openCategory below is therefore reached
        // only inside a scope.
        if (!(showBlockedToastWithoutNavigation && inProgress))
            return PreviewTapOutcome::notHandled;
    }
    if (inProgress) {
        ToastSink::info(t().transferPreview().browseAfterTransfer());
        return PreviewTapOutcome::handled;
    }
    return PreviewTapOutcome::openCategory;
}

bool showCardContextToastIfUnavailable(const QVariantMap& entry, TransferPreviewCardContext context)
{
    if (localEntryExists(entry))
        return false;
    using C = TransferPreviewCardContext;
    const auto& p = t().transferPreview();
    const bool media = entry.value(QStringLiteral("isMedia")).toBool();
    QString text;
    // Cases that set no kind of their own keep error.
    ToastSinkKind kind = ToastSinkKind::error;
    switch (context) {
    case C::sendWaiting:
    case C::sendTransferring:
    case C::sendPaused: text = media ? p.sendMediaUnavailable() : p.sendFileUnavailable(); break;
    case C::sendCompleted:
    case C::sendFailed:
    case C::sendCanceled: text = media ? p.mediaUnavailable() : p.fileUnavailable(); break;
    case C::receiveWaiting:
        text = media ? p.receiveWaitingMediaUnavailable() : p.receiveWaitingFileUnavailable();
        kind = ToastSinkKind::info;
        break;
    case C::receiveTransferring:
        text = media ? p.receiveTransferringMediaUnavailable() : p.receiveTransferringFileUnavailable();
        kind = ToastSinkKind::info;
        break;
    case C::receivePaused:
        text = media ? p.receivePausedMediaUnavailable() : p.receivePausedFileUnavailable();
        kind = ToastSinkKind::warning;
        break;
    case C::receiveCompleted:
        text = media ? p.receiveCompletedMediaUnavailable() : p.receiveCompletedFileUnavailable();
        break;
    case C::receiveFailed:
        text = media ? p.receiveIncompleteMediaUnavailable() : p.receiveIncompleteFileUnavailable();
        break;
    case C::receiveCanceled:
        text = media ? p.receiveIncompleteMediaUnavailable() : p.receiveIncompleteFileUnavailable();
        kind = ToastSinkKind::info;
        break;
    }
    ToastSink::show(text, kind);
    return true;
}

TransferPreviewTaps* TransferPreviewTaps::create(QQmlEngine*, QJSEngine*)
{
    return new TransferPreviewTaps;
}

int TransferPreviewTaps::summaryTap(int context, bool inScope, bool hasFallback) const
{
    return int(handlePreviewSummaryNavigation(TransferPreviewCardContext(context), inScope, hasFallback, true));
}

int TransferPreviewTaps::itemTap(int context, bool inScope, const QVariantList& items, const QString& itemId,
                                 bool isTile, QObject* section) const
{
    const auto ctx = TransferPreviewCardContext(context);
    // Inside a scope this call settles every tap, as openCategory or handled, so the code below
    // runs only outside one.
    const PreviewTapOutcome first = handlePreviewSummaryNavigation(ctx, inScope, false, false);
    if (first != PreviewTapOutcome::notHandled)
        return int(first);
    QVariantMap entry;
    if (isTile) {
        bool ok = false;
        const int position = itemId.toInt(&ok);
        // With 3 items, "2" picks the last one, while "3", "-1" and "x" are not handled.
        if (!ok || position < 0 || position >= items.size())
            return int(PreviewTapOutcome::notHandled);
        entry = items[position].toMap().value(QStringLiteral("entry")).toMap();
    } else {
        if (items.isEmpty())
            return int(PreviewTapOutcome::notHandled);
        // The first row is the default when no id matches; with duplicate ids the earliest match
        // wins.
        entry = items.first().toMap().value(QStringLiteral("entry")).toMap();
        for (const QVariant& item : items)
            if (item.toMap().value(QStringLiteral("id")).toString() == itemId) {
                entry = item.toMap().value(QStringLiteral("entry")).toMap();
                break;
            }
    }
    // A row without an entry gives an empty map, whose empty path counts as missing, so it ends in
    // a toast too.
    if (showCardContextToastIfUnavailable(entry, ctx))
        return int(PreviewTapOutcome::handled);
    startUnawaited(revealEntry(entry, QPointer<QObject>(section)), QStringLiteral("预览项定位"));
    return int(PreviewTapOutcome::handled);
}

} // namespace pelu
