// Slots for incoming connections still before their hello: a total, and a share per
// remote address, so that connections stalled by one address never keep another's out.
#pragma once

#include <QHash>
#include <QString>

namespace pelu::core {

class HandshakeGate {
public:
    HandshakeGate(int total, int perAddress) : total_(total), perAddress_(perAddress) {}

    // Takes a slot for a connection from the address; false when none is free (why says so).
    bool enter(const QString& address, QString* why);
    // Gives back a slot that enter() granted.
    void leave(const QString& address);
    int inUse() const { return inUse_; }

private:
    int total_;
    int perAddress_;
    int inUse_ = 0;
    QHash<QString, int> byAddress_;
};

} // namespace pelu::core
