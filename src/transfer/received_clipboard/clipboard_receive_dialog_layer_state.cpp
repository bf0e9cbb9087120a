/*
 * Holds the newest text received from a peer until the user copies or dismisses it. Incoming
 * events are parked in arrived_ and moved to shown_ by a queued call, and setShown() then tells
 * QML through stateChanged. Serial numbers tie an asynchronous copy to the text it began with, so
 * a text that arrives meanwhile stays open. start() has to run before events count, and stop()
 * also drops an arrival not yet shown. The default collaborators are process-wide statics wrapping
 * the core's event stream and the application clipboard.
 */
#include "transfer/received_clipboard/clipboard_receive_dialog_layer_state.h"

#include <QClipboard>
#include <QGuiApplication>

#include "bridge/ffi_event_stream.h"
#include "foundation/peer_text.h"
#include "foundation/toast_sink.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"
#include "monitoring/rum_monitor.h"

namespace pelu {

namespace {

class FfiClipboardTextEvents final : public ClipboardTextEventSource {
public:
    Subscription onClipboardTextReceived(Listener listener) override
    {
        return FFIEventStream::instance().onClipboardTextReceived(std::move(listener));
    }
};

class SystemTextClipboard final : public TextClipboardWriter {
public:
    QCoro::Task<> setText(QString text) override
    {
        if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text, QClipboard::Clipboard);
        co_return;
    }
};

RumData charsData(const QString& text, std::initializer_list<std::pair<QString, QVariant>> more)
{
    RumData data(more);
    // UTF-16 code units, as QString counts them.
    data.insert(QStringLiteral("chars"), text.size());
    return data;
}

} // namespace

ClipboardTextEventSource& ClipboardTextEventSource::ffi()
{
    static FfiClipboardTextEvents source;
    return source;
}

TextClipboardWriter& TextClipboardWriter::system()
{
    static SystemTextClipboard clipboard;
    return clipboard;
}

ClipboardReceiveDialogLayerState::ClipboardReceiveDialogLayerState(QObject* parent)
    : ClipboardReceiveDialogLayerState(
          ClipboardTextEventSource::ffi(), TextClipboardWriter::system(),
          [](const QString& name, const RumData& data) { RumMonitor::reportLog(name, data); }, parent)
{
}

ClipboardReceiveDialogLayerState::ClipboardReceiveDialogLayerState(ClipboardTextEventSource& events,
                                                                   TextClipboardWriter& clipboard, Reporter reporter,
                                                                   QObject* parent)
    : QObject(parent), events_(events), clipboard_(clipboard), reporter_(std::move(reporter))
{
}

// The flag falls before anything else, so a listener call or a resumed copy that still holds
// alive_ sees false and leaves this object alone.
ClipboardReceiveDialogLayerState::~ClipboardReceiveDialogLayerState()
{
    *alive_ = false;
    stop();
}

void ClipboardReceiveDialogLayerState::start()
{
    // A second start() keeps the running subscription, so one event is not handled twice.
    if (mounted_)
        return;
    mounted_ = true;
    auto alive = alive_;
    subscription_ = events_.onClipboardTextReceived([this, alive](const core2host::Event& event) {
        if (*alive)
            _onEvent(event);
    });
}

void ClipboardReceiveDialogLayerState::stop()
{
    mounted_ = false;
    subscription_.cancel();
    arrived_.reset();
}

void ClipboardReceiveDialogLayerState::_onEvent(const core2host::Event& event)
{
    // An event delivered after stop() ends here, before it takes a serial or is reported.
    if (!mounted_ || !event.has_clipboardtextreceived())
        return;
    const auto& payload = event.clipboardtextreceived();
    ReceivedClipboardText next;
    next.sourceDeviceId = QString::fromStdString(payload.sourcedeviceid());
    next.sourceDeviceName = peer_text::deviceName(QString::fromStdString(payload.sourcedevicename()));
    next.text = QString::fromStdString(payload.text());
    next.timestampMs = payload.timestampms();
    // Serials begin at 1, which leaves 0 as the dialogKey() of an empty state.
    next.serial = nextSerial_++;
    if (reporter_)
        reporter_(QStringLiteral("clipboard_sync"),
                  charsData(next.text, {{QStringLiteral("side"), QStringLiteral("recv")}}));
    // The newest text replaces the one shown, without a report for the replaced one; those
    // that come before the next turn replace each other, without a dialog of their own.
    const bool queued = arrived_.has_value();
    arrived_ = std::move(next);
    // One queued call serves all arrivals of a turn: with serials 4, 5 and 6 in a row, only 4
    // queues showArrived(), which then finds 6.
    if (!queued)
        QMetaObject::invokeMethod(this, &ClipboardReceiveDialogLayerState::showArrived, Qt::QueuedConnection);
}

void ClipboardReceiveDialogLayerState::showArrived()
{
    // stop() may have emptied arrived_ after the call was queued.
    if (!arrived_)
        return;
    std::optional<ReceivedClipboardText> next = std::move(arrived_);
    // A moved-from optional still counts as filled; without the reset _onEvent() would take the
    // next arrival for queued and never show it.
    arrived_.reset();
    setShown(std::move(next));
}

QString ClipboardReceiveDialogLayerState::shownText() const
{
    const QString all = text();
    if (all.size() <= kShownChars)
        return all;
    // Laid out whole, a text of a mebibyte takes the window seconds and tens of megabytes.
    qsizetype cut = kShownChars;
    // A cut between the halves of a surrogate pair would leave a broken character. If unit 19,999
    // is a high surrogate, 19,999 units are kept instead of 20,000.
    if (all.at(cut - 1).isHighSurrogate())
        --cut;
    return all.left(cut) + QChar(0x2026);
}

void ClipboardReceiveDialogLayerState::_dismiss(bool copied)
{
    if (!shown_)
        return;
    if (!copied && reporter_)
        reporter_(QStringLiteral("clipboard_action"),
                  charsData(shown_->text, {{QStringLiteral("act"), QStringLiteral("dismiss")}}));
    setShown(std::nullopt);
}

void ClipboardReceiveDialogLayerState::copyAndDismiss()
{
    // An empty copying_ differs from any serial, so the first Copy passes; a newer text can be
    // copied while an older copy still runs.
    if (shown_ && copying_ != shown_->serial)
        startUnawaited(_copyAndDismiss(), QStringLiteral("ClipboardReceiveDialogLayer._copyAndDismiss"));
}

QCoro::Task<> ClipboardReceiveDialogLayerState::_copyAndDismiss()
{
    if (!shown_)
        co_return;
    // Taken by value, since shown_ may be replaced or emptied during the await.
    const ReceivedClipboardText copied = *shown_;
    // The toast's text in the language of the moment the copy begins.
    const QString toast = t().common().copiedToClipboard();
    copying_ = copied.serial;
    auto alive = alive_;
    co_await clipboard_.setText(copied.text);
    if (!*alive)
        co_return;
    // A copy of a newer text may have put its own serial here; that mark must stay.
    if (copying_ == copied.serial)
        copying_.reset();
    if (reporter_)
        reporter_(QStringLiteral("clipboard_action"),
                  charsData(copied.text, {{QStringLiteral("act"), QStringLiteral("copy")}}));
    // Closes only the text that was copied: one that arrived meanwhile stays unseen otherwise.
    if (shown_ && shown_->serial == copied.serial)
        _dismiss(true);
    ToastSink::show(toast, ToastSinkKind::success, 2000);
}

void ClipboardReceiveDialogLayerState::setShown(std::optional<ReceivedClipboardText> next)
{
    // The serial takes part in the comparison, so a repeated text with a new serial still opens a
    // fresh dialog, while empty over empty emits nothing.
    if (next == shown_)
        return;
    shown_ = std::move(next);
    emit stateChanged();
}

} // namespace pelu
