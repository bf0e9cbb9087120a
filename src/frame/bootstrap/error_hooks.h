#pragma once

#include <QString>

class QQmlEngine;

namespace pelu {

// Installs the error handlers once: framework errors (critical and fatal Qt messages, after
// the handler installed before), uncaught exceptions, and the failures of un-awaited tasks;
// each reaches RumMonitor::reportError.
void _installRumErrorHooks();

// RumMonitor::reportError on the GUI thread: called from another thread (the message handler
// runs on render and image threads too), the report is queued to the application's thread.
void reportErrorOnGuiThread(const QString& errorType, const QString& message, const QString& stack);

// The engine's QML warnings (TypeError, ReferenceError, failed bindings) arrive as signals
// rather than framework errors: each one is reported too. They are still printed.
void routeQmlWarningsToMonitoring(QQmlEngine& engine);

} // namespace pelu
