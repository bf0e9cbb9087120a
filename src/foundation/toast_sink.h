#pragma once

#include <functional>

#include <QString>

namespace pelu {

// Kinds of a toast; the values are those of the controls' AppToastKind.
enum class ToastSinkKind { success = 0, error = 1, info = 2, warning = 3 };

// Where code below the controls raises toasts. The controls' ToastController installs itself;
// until then (and in tests that install nothing) a toast is dropped.
class ToastSink {
public:
    using Handler = std::function<void(const QString& message, ToastSinkKind kind, int durationMs)>;
    static constexpr int kDefaultDurationMs = 2000;

    // Replaces the handler; an empty one drops every later toast.
    static void install(Handler handler);
    static bool installed();

    static void show(const QString& message, ToastSinkKind kind, int durationMs = kDefaultDurationMs);
    static void success(const QString& message) { show(message, ToastSinkKind::success); }
    static void error(const QString& message) { show(message, ToastSinkKind::error); }
    static void info(const QString& message) { show(message, ToastSinkKind::info); }
    static void warning(const QString& message) { show(message, ToastSinkKind::warning); }
};

} // namespace pelu
