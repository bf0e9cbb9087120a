#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "foundation/timing/timer_source.h"

class QQmlEngine;
class QJSEngine;

namespace pelu {

namespace AppToastKindNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(AppToastKind)
enum AppToastKind { success = 0, error = 1, info = 2, warning = 3 };
// The same values for QML, which reads enum values only when capitalised:
// AppToastKind.Success and so on.
enum Kind { Success = success, Error = error, Info = info, Warning = warning };
Q_ENUM_NS(Kind)
} // namespace AppToastKindNs
using AppToastKind = AppToastKindNs::AppToastKind;

// "AppToastKind.success" and so on.
QString appToastKindText(AppToastKind kind);

struct ToastState {
    QString message;
    AppToastKind kind = AppToastKind::info;
    int durationMs = 2000;
    bool visible = true;

    ToastState hidden() const
    {
        ToastState s = *this;
        s.visible = false;
        return s;
    }
    bool operator==(const ToastState&) const = default;
};
size_t qHash(const ToastState& state, size_t seed = 0);

// The one toast of the process: a new show replaces the current toast and restarts the
// hide timer.
class ToastController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool hasState READ hasState NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(int kind READ kindValue NOTIFY stateChanged)
    Q_PROPERTY(int duration READ duration NOTIFY stateChanged)
    Q_PROPERTY(bool visible READ visible NOTIFY stateChanged)
    // Identifies the toast value; equal states give equal keys.
    Q_PROPERTY(QString stateKey READ stateKey NOTIFY stateChanged)
public:
    static constexpr int kDefaultDurationMs = 2000;

    static ToastController* instance();
    static ToastController* create(QQmlEngine*, QJSEngine*);
    // Makes the process-wide controller the foundation's toast sink, so code below the
    // frame raises its toasts here.
    static void installAsToastSink();

    // A controller on its own timers (tests); the process-wide one uses the system timers.
    explicit ToastController(TimerSource& timers, QObject* parent = nullptr);

    Q_INVOKABLE void show(const QString& message, int kind, int durationMs = kDefaultDurationMs);
    void show(const QString& message, AppToastKind kind, int durationMs = kDefaultDurationMs)
    {
        show(message, int(kind), durationMs);
    }

    const std::optional<ToastState>& state() const { return state_; }
    bool hasState() const { return state_.has_value(); }
    QString message() const { return state_ ? state_->message : QString(); }
    int kindValue() const { return state_ ? int(state_->kind) : int(AppToastKind::info); }
    int duration() const { return state_ ? state_->durationMs : 0; }
    bool visible() const { return state_ && state_->visible; }
    QString stateKey() const;

signals:
    void stateChanged();

private:
    TimerSource& timers_;
    std::unique_ptr<OneShotTimer> hideTimer_;
    std::optional<ToastState> state_;
};

// Toasts of the desktop pages: 2 seconds each.
class AppDesktopToast : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static void show(const QString& message, AppToastKind kind);
    static void success(const QString& message) { show(message, AppToastKind::success); }
    static void error(const QString& message) { show(message, AppToastKind::error); }
    static void info(const QString& message) { show(message, AppToastKind::info); }
};

// The same controller with an optional duration.
class AppMobileToast {
public:
    static void show(const QString& message, AppToastKind kind, int durationMs = ToastController::kDefaultDurationMs);
    static void error(const QString& message) { show(message, AppToastKind::error); }
};

} // namespace pelu
