// The TCP listener for peers (both IPv6 and IPv4 where the system has IPv6), accepting on the
// core's loop. When an accept fails for want of a descriptor or memory, it stops accepting for
// a while and says so, rather than trying again at once: queued connections wait in the kernel.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace pelu::core {

class Listener : public QObject {
    Q_OBJECT
public:
    // An accepted connection's descriptor (the receiver owns it).
    using AcceptedFn = std::function<void(int descriptor)>;
    // Accepting stopped for retryMs after the error (an errno value).
    using FailedFn = std::function<void(int error, int retryMs)>;

    Listener(AcceptedFn accepted, FailedFn failed, QObject* parent = nullptr);
    ~Listener() override;

    // Listens on every address on a port the system picks; false with *error when it cannot.
    bool listen(QString* error);
    quint16 port() const { return port_; }

private:
    void onReadable();

    AcceptedFn accepted_;
    FailedFn failed_;
    int fd_ = -1;
    quint16 port_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer retry_;
};

} // namespace pelu::core
