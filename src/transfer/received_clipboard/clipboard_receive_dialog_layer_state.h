#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "core2host/event.pb.h"
#include "foundation/broadcast_stream.h"
#include "monitoring/rum_data.h"

namespace pelu {

// Where the clipboard texts that peers send come from.
class ClipboardTextEventSource {
public:
    using Listener = std::function<void(const core2host::Event&)>;
    virtual ~ClipboardTextEventSource() = default;
    [[nodiscard]] virtual Subscription onClipboardTextReceived(Listener listener) = 0;

    // Forwards to FFIEventStream::instance().
    static ClipboardTextEventSource& ffi();
};

// Puts a text on the system clipboard as plain text.
class TextClipboardWriter {
public:
    virtual ~TextClipboardWriter() = default;
    virtual QCoro::Task<> setText(QString text) = 0;

    // The application's clipboard.
    static TextClipboardWriter& system();
};

// A received text as the dialog shows it.
struct ReceivedClipboardText {
    QString sourceDeviceId;
    QString sourceDeviceName;
    QString text;
    qint64 timestampMs = 0;
    // Rises with every arrival: tells a text from a newer one with the same content or time.
    quint64 serial = 0;
    bool operator==(const ReceivedClipboardText&) const = default;
};

// The received-clipboard layer's state: the newest received text, shown until the user copies
// or dismisses it. Each arrival, copy and dismissal is reported. Arrivals that come together
// (a backlog of the event queue) make one dialog, of the newest. start() subscribes; stop() or
// destruction cancels.
class ClipboardReceiveDialogLayerState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY stateChanged)
    Q_PROPERTY(QString senderName READ senderName NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
    // What the dialog's box lays out: the text, or its first kShownChars of a longer one and an
    // ellipsis (Copy takes the whole text).
    Q_PROPERTY(QString shownText READ shownText NOTIFY stateChanged)
    // A new text gets a fresh dialog: the key changes with every arrival.
    Q_PROPERTY(int dialogKey READ dialogKey NOTIFY stateChanged)
public:
    using Reporter = std::function<void(const QString& name, const RumData& data)>;

    // Over the core's events, the system clipboard and the monitoring facade.
    explicit ClipboardReceiveDialogLayerState(QObject* parent = nullptr);
    ClipboardReceiveDialogLayerState(ClipboardTextEventSource& events, TextClipboardWriter& clipboard,
                                     Reporter reporter, QObject* parent = nullptr);
    ~ClipboardReceiveDialogLayerState() override;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // Close, Escape, a tap on the scrim, a back request.
    Q_INVOKABLE void dismiss() { _dismiss(false); }
    // Copy: the text on the clipboard, then the dialog closes, unless a newer text came meanwhile.
    Q_INVOKABLE void copyAndDismiss();

    bool shown() const { return shown_.has_value(); }
    QString senderName() const { return shown_ ? shown_->sourceDeviceName : QString(); }
    QString text() const { return shown_ ? shown_->text : QString(); }
    QString shownText() const;
    static constexpr qsizetype kShownChars = 20000;
    int dialogKey() const { return shown_ ? int(shown_->serial) : 0; }

    void _onEvent(const core2host::Event& event);
    void _dismiss(bool copied);
    QCoro::Task<> _copyAndDismiss();

signals:
    void stateChanged();

private:
    void setShown(std::optional<ReceivedClipboardText> next);
    void showArrived();

    ClipboardTextEventSource& events_;
    TextClipboardWriter& clipboard_;
    Reporter reporter_;
    Subscription subscription_;
    bool mounted_ = false;
    quint64 nextSerial_ = 1;
    std::optional<ReceivedClipboardText> shown_;
    // The newest arrival, shown on the next turn of the event loop.
    std::optional<ReceivedClipboardText> arrived_;
    // The text whose copy is running; a second Copy of it sends nothing.
    std::optional<quint64> copying_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pelu
