#include "foundation/toast_sink.h"

namespace pelu {

namespace {
ToastSink::Handler& handlerSlot()
{
    static ToastSink::Handler handler;
    return handler;
}
} // namespace

void ToastSink::install(Handler handler)
{
    handlerSlot() = std::move(handler);
}

bool ToastSink::installed()
{
    return bool(handlerSlot());
}

void ToastSink::show(const QString& message, ToastSinkKind kind, int durationMs)
{
    // A copy, so that a handler may replace itself while it runs.
    const Handler handler = handlerSlot();
    if (handler)
        handler(message, kind, durationMs);
}

} // namespace pelu
