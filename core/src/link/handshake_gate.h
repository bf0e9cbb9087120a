// Slots for incoming connections still before their hello: a total, and a share per remote
// address. An address that holds none always gets one: when all are taken, the oldest handshake
// of the address holding the most gives way, one whose peer has sent nothing yet before any
// other, so that connections held open by some addresses never keep another out.
#pragma once

#include <map>

#include <QHash>
#include <QString>

namespace pelu::core {

class HandshakeGate {
public:
    HandshakeGate(int total, int perAddress) : total_(total), perAddress_(perAddress) {}

    // Takes a slot for the connection on the descriptor from the address; false when none can
    // be had (why says so). *givesWay is the descriptor of the handshake whose slot was taken
    // for it, which no longer counts and must end; -1 when none.
    bool enter(int descriptor, const QString& address, int* givesWay, QString* why);
    // Gives back the slot of a descriptor; nothing for one that holds none.
    void leave(int descriptor);

private:
    struct Held {
        QString address;
        quint64 order = 0;
        bool heard = false;
    };

    // Whether the handshake's peer has sent anything yet (read or waiting to be read).
    static bool heardFrom(int descriptor, Held& held);
    // The handshake that gives way to an address holding none; -1 when none is held.
    int victim();

    int total_;
    int perAddress_;
    QHash<int, Held> held_;
    // Descriptors by the order they came in, oldest first.
    std::map<quint64, int> byAge_;
    QHash<QString, int> byAddress_;
    quint64 nextOrder_ = 0;
};

} // namespace pelu::core
