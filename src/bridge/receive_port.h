#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>

namespace pelu {

// A port on which the core posts buffer addresses. The core posts from its own threads through
// the host API (see hostApiData()); each accepted address is delivered to the port's handler on
// the thread the port lives in (the GUI thread), one at a time, in posting order. What waits is
// bounded: past its bounds a post is refused (the core keeps its buffer), and the next delivery
// logs what was refused meanwhile. A port may have no bounds (the answers to requests, which
// the requests bound).
class ReceivePort final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(intptr_t address)>;

    // Messages and their bytes waiting for delivery, at most.
    struct Bounds {
        qsizetype messages = 8192;
        qint64 bytes = 32 << 20;

        static constexpr Bounds none()
        {
            return {std::numeric_limits<qsizetype>::max(), std::numeric_limits<qint64>::max()};
        }
    };

    // Opens a port on the calling thread and registers it under a new native id.
    // `orphanRelease` receives every address that was accepted but arrives after close(), and
    // those still queued when the port is destroyed.
    explicit ReceivePort(Handler orphanRelease, QObject* parent = nullptr)
        : ReceivePort(std::move(orphanRelease), Bounds(), parent)
    {
    }
    ReceivePort(Handler orphanRelease, Bounds bounds, QObject* parent = nullptr);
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

    struct Queued {
        intptr_t address = 0;
        qint64 bytes = 0;
    };

    int64_t nativePort_ = 0;
    Bounds bounds_;
    // Accepted addresses not yet delivered, their bytes, and what was refused since the last
    // delivery; guarded by the port table's lock.
    std::deque<Queued> queued_;
    qint64 queuedBytes_ = 0;
    qint64 refused_ = 0;
    qint64 refusedBytes_ = 0;
    bool closed_ = false;
    Handler handler_;
    Handler orphanRelease_;
};

} // namespace pelu
