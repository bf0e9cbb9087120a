/*
 * Holds the current toast as an optional state and drives its life with a single one-shot timer.
 * Requests from the sink, from QML and from the desktop and mobile helpers all end in
 * ToastController::show(), which replaces the state, signals, logs a line and starts the timer.
 * When the timer fires, the toast is marked hidden but its content stays.
 */
#include "controls/toast/toast_controller.h"

#include <cstdio>

#include <QHashFunctions>
#include <QJSEngine>

#include "foundation/toast_sink.h"

namespace pelu {

QString appToastKindText(AppToastKind kind)
{
    switch (kind) {
    case AppToastKind::success: return QStringLiteral("AppToastKind.success");
    case AppToastKind::error: return QStringLiteral("AppToastKind.error");
    case AppToastKind::info: return QStringLiteral("AppToastKind.info");
    case AppToastKind::warning: return QStringLiteral("AppToastKind.warning");
    }
    return QStringLiteral("AppToastKind.info");
}

size_t qHash(const ToastState& state, size_t seed)
{
    // Covers the same four fields as the defaulted operator==, so equal states hash alike.
    return qHashMulti(seed, state.message, int(state.kind), state.durationMs, state.visible);
}

ToastController* ToastController::instance()
{
    // Created on first use and never deleted, so it stays valid for callers until the process
    // ends.
    static ToastController* controller = new ToastController(TimerSource::system());
    return controller;
}

ToastController* ToastController::create(QQmlEngine*, QJSEngine*)
{
    ToastController* controller = instance();
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

void ToastController::installAsToastSink()
{
    ToastSink::install([](const QString& message, ToastSinkKind kind, int durationMs) {
        // The kind crosses over by number, so the sink's enum must keep the same numbering as
        // AppToastKind.
        instance()->show(message, int(kind), durationMs);
    });
}

ToastController::ToastController(TimerSource& timers, QObject* parent)
    : QObject(parent), timers_(timers), hideTimer_(timers.makeTimer())
{
}

void ToastController::show(const QString& message, int kind, int durationMs)
{
    // An unknown number from QML, such as 7 or -1, is shown as info.
    if (kind < int(AppToastKind::success) || kind > int(AppToastKind::warning))
        kind = int(AppToastKind::info);
    // Stops the previous toast's countdown, which would otherwise hide the new toast too early.
    hideTimer_->cancel();
    state_ = ToastState{message, AppToastKind(kind), durationMs, true};
    emit stateChanged();
    const QByteArray line = (QStringLiteral("[传输活动] ToastController.show 已触发渲染: ") + message +
                             QStringLiteral(" (") + appToastKindText(AppToastKind(kind)) + QStringLiteral(")"))
                                .toUtf8();
    std::fprintf(stdout, "%s\n", line.constData());
    // Flushed so that the line appears at once even when stdout is a buffered pipe.
    std::fflush(stdout);
    hideTimer_->start(durationMs, [this] {
        if (state_ && state_->visible) {
            state_ = state_->hidden();
            emit stateChanged();
        }
    });
}

QString ToastController::stateKey() const
{
    if (!state_)
        return {};
    // An info toast "Saved" gives "2|2000|1|Saved", and its third part turns 0 once hidden. The
    // message is filled in last so that a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(int(state_->kind))
        .arg(state_->durationMs)
        .arg(state_->visible ? 1 : 0)
        .arg(state_->message);
}

void AppDesktopToast::show(const QString& message, AppToastKind kind)
{
    ToastController::instance()->show(message, kind, ToastController::kDefaultDurationMs);
}

void AppMobileToast::show(const QString& message, AppToastKind kind, int durationMs)
{
    ToastController::instance()->show(message, kind, durationMs);
}

} // namespace pelu
