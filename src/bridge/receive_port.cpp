#include "bridge/receive_port.h"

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

} // namespace

ReceivePort::ReceivePort(Handler orphanRelease, QObject* parent)
    : QObject(parent), orphanRelease_(std::move(orphanRelease))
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
    std::deque<intptr_t> left;
    {
        QMutexLocker lock(&table().mutex);
        left.swap(queued_);
    }
    for (intptr_t address : left) {
        if (orphanRelease_)
            orphanRelease_(address);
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
    {
        QMutexLocker lock(&table().mutex);
        if (queued_.empty())
            return;
        address = queued_.front();
        queued_.pop_front();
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
        port->queued_.push_back(address);
        try {
            QMetaObject::invokeMethod(
                port, [port]() { port->deliverNext(); }, Qt::QueuedConnection);
        } catch (...) {
            port->queued_.pop_back();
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
