#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>

namespace pelu {

// A port on which the core posts buffer addresses. The core posts from its own threads through
// the host API (see hostApiData()); each accepted address is delivered to the port's handler on
// the thread the port lives in (the GUI thread), one at a time, in posting order.
class ReceivePort final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(intptr_t address)>;

    // Opens a port on the calling thread and registers it under a new native id.
    // `orphanRelease` receives every address that was accepted but arrives after close(), and
    // those still queued when the port is destroyed.
    explicit ReceivePort(Handler orphanRelease, QObject* parent = nullptr);
    ~ReceivePort() override;

    int64_t nativePort() const { return nativePort_; }
    void listen(Handler handler);
    // Unregisters the port: later posts are refused (the core keeps its buffer).
    void close();
    bool isClosed() const { return closed_; }

    // The PeluHostApi handed to the core's InitializeHostApi. Valid for the whole process.
    static void* hostApiData();
    // The host API's post function as the core calls it; exposed for tests.
    static uint8_t post(void* context, int64_t portId, intptr_t address);

private:
    void deliverNext();

    int64_t nativePort_ = 0;
    // Accepted addresses not yet delivered; guarded by the port table's lock.
    std::deque<intptr_t> queued_;
    bool closed_ = false;
    Handler handler_;
    Handler orphanRelease_;
};

} // namespace pelu
