#include "bridge/receive_port.h"

#include "foundation/app_logger.h"
#include "foundation/console_line.h"
#include "foundation/exception_text.h"
#include "pelu_core.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace pelu {
namespace {

struct PortTable {
    QMutex mutex;
    QHash<int64_t, ReceivePort*> ports;
    int64_t nextId = 1;
};

// Never destroyed: the core's threads may post until the very end of the process.
PortTable& table()
{
    static auto* instance = new PortTable;
    return *instance;
}

// The message's length, from the buffer's 4-byte little-endian head (a null address holds
// none; its handler refuses it).
qint64 messageBytes(intptr_t address)
{
    if (address == 0)
        return 0;
    const auto* head = reinterpret_cast<const uint8_t*>(address);
    return qint64(head[0]) | qint64(head[1]) << 8 | qint64(head[2]) << 16 | qint64(head[3]) << 24;
}

} // namespace

ReceivePort::ReceivePort(Handler orphanRelease, Bounds bounds, QObject* parent)
    : QObject(parent), bounds_(bounds), orphanRelease_(std::move(orphanRelease))
{
    PortTable& t = table();
    QMutexLocker lock(&t.mutex);
    nativePort_ = t.nextId++;
    t.ports.insert(nativePort_, this);
}

ReceivePort::~ReceivePort()
{
    close();
    // Posted but never delivered: the core gave these buffers up, so they are released here.
    std::deque<Queued> left;
    {
        QMutexLocker lock(&table().mutex);
        left.swap(queued_);
        queuedBytes_ = 0;
    }
    for (const Queued& queued : left) {
        if (orphanRelease_)
            orphanRelease_(queued.address);
    }
}

void ReceivePort::listen(Handler handler)
{
    handler_ = std::move(handler);
}

void ReceivePort::close()
{
    if (closed_)
        return;
    closed_ = true;
    PortTable& t = table();
    QMutexLocker lock(&t.mutex);
    t.ports.remove(nativePort_);
}

void ReceivePort::deliverNext()
{
    intptr_t address = 0;
    qint64 refused = 0;
    qint64 refusedBytes = 0;
    {
        QMutexLocker lock(&table().mutex);
        if (queued_.empty())
            return;
        address = queued_.front().address;
        queuedBytes_ -= queued_.front().bytes;
        queued_.pop_front();
        std::swap(refused, refused_);
        std::swap(refusedBytes, refusedBytes_);
    }
    if (refused > 0) {
        const QString line = QStringLiteral("port %1 was full: %2 messages (%3 bytes) from the core refused")
                                 .arg(nativePort_)
                                 .arg(refused)
                                 .arg(refusedBytes);
        consoleLog(QStringLiteral("ReceivePort"), QStringLiteral("WARN"), line);
        logger().warn(line);
    }
    if (!closed_ && handler_) {
        handler_(address);
    } else if (orphanRelease_) {
        orphanRelease_(address);
    }
}

uint8_t ReceivePort::post(void* context, int64_t portId, intptr_t address)
{
    auto* t = static_cast<PortTable*>(context);
    if (t == nullptr)
        return 0;
    // Called from the core's threads: nothing may be thrown back into the core. A post that
    // fails is refused, and the core keeps its buffer.
    try {
        QMutexLocker lock(&t->mutex);
        ReceivePort* port = t->ports.value(portId, nullptr);
        if (port == nullptr)
            return 0;
        // The port cannot be destroyed while the table lock is held (its destructor takes it).
        // The address waits in the port's queue: delivered in order by the queued call, or
        // released by the destructor if the port goes away before it runs.
        const qint64 bytes = messageBytes(address) + 4;
        // One message always fits, however long.
        if (qsizetype(port->queued_.size()) >= port->bounds_.messages ||
            (!port->queued_.empty() && bytes > port->bounds_.bytes - port->queuedBytes_)) {
            ++port->refused_;
            port->refusedBytes_ += bytes;
            return 0;
        }
        port->queued_.push_back({address, bytes});
        port->queuedBytes_ += bytes;
        try {
            QMetaObject::invokeMethod(
                port, [port]() { port->deliverNext(); }, Qt::QueuedConnection);
        } catch (...) {
            port->queued_.pop_back();
            port->queuedBytes_ -= bytes;
            throw;
        }
        return 1;
    } catch (...) {
        consoleLog(
            QStringLiteral("ReceivePort"), QStringLiteral("ERROR"),
            QStringLiteral("post to port %1 refused: %2").arg(portId).arg(exceptionText(std::current_exception())));
        return 0;
    }
}

void* ReceivePort::hostApiData()
{
    static PeluHostApi api{sizeof(PeluHostApi), PELU_HOST_API_VERSION, &table(), &ReceivePort::post};
    return &api;
}

} // namespace pelu
