#pragma once

#include <functional>

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

class QQmlEngine;

namespace pelu {

class AdController;
class AppRouter;
class OrvoApp;

using BootstrapCallback = std::function<QCoro::Task<void>()>;

// Takes the process from its entry point to a started core and, when both the bridge and
// the core started, on to the running interface. Every step is announced on the console.
// `appWrapperBuilder` is the QML component that wraps every page; `router` is handed on to
// the root application.
QCoro::Task<void> runOrvoBootstrap(BootstrapCallback beforeAppRun, BootstrapCallback afterAppRun,
                                   QUrl appWrapperBuilder, AppRouter& router);

// The engine the root application is built with (set by the desktop entry point).
void setBootstrapEngine(QQmlEngine* engine);
QQmlEngine* bootstrapEngine();

// One start-up console line, tag "orvo_bootstrap".
void _bootstrapLog(const QString& message, const QString& level = QStringLiteral("INFO"));

// Starts the root application into the window of the window controller with the bootstrap
// engine; takes `adController`. Without a window or an engine, or when the interface does not
// load, it writes the failure line ("OrvoApp 启动失败: ...") and returns null: the launch stops
// there, before "OrvoApp started" and discovery.
OrvoApp* _startOrvoApp(AppRouter& router, AdController* adController, const QUrl& appWrapperBuilder);

// Tears the interface down in one order while the application object still exists: the
// root application with its items, then the window. Called after the event loop ended.
void tearDownDesktopInterface();

// The desktop entry point: sets up the window controller over `engine`, then runs the
// start-up with the desktop callbacks, the page wrapper and the process router.
QCoro::Task<void> runDesktopEntry(QQmlEngine& engine);

} // namespace pelu
