// Slots for incoming links still before their hello: a total, and a share per remote address.
// An address that holds none always gets one: when all are taken, the oldest handshake of the
// address holding the most gives way, one whose peer has sent nothing yet before any other, so
// that connections held open by some addresses never keep another out.
#pragma once

#include <map>

#include <QHash>
#include <QString>

namespace pelu::core {

class PeerLink;

class HandshakeGate {
public:
    HandshakeGate(int total, int perAddress) : total_(total), perAddress_(perAddress) {}

    // Whether a connection from the address may have a slot (why says why not). *givesWay is
    // the link whose slot it takes, which holds none from now on and must end; null when none.
    bool admit(const QString& address, PeerLink** givesWay, QString* why);
    // The link on the descriptor, from the address, takes the slot that admit() found.
    void enter(PeerLink* link, int descriptor, const QString& address);
    // Gives back the link's slot; nothing for one that holds none.
    void leave(const PeerLink* link);

private:
    struct Held {
        int descriptor = -1;
        QString address;
        quint64 order = 0;
        bool heard = false;
    };

    // Whether the handshake's peer has sent anything yet (read or waiting to be read).
    static bool heardFrom(Held& held);
    // The handshake that gives way to an address holding none; null when none is held.
    PeerLink* victim();

    int total_;
    int perAddress_;
    QHash<const PeerLink*, Held> held_;
    // Links by the order they came in, oldest first.
    std::map<quint64, PeerLink*> byAge_;
    QHash<QString, int> byAddress_;
    quint64 nextOrder_ = 0;
};

} // namespace pelu::core
