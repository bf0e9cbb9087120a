/*
 * Three containers describe the held slots: the slot by link, the links by arrival number, and a
 * count per address. enter() and leave() change all three together, so they stay in step. admit()
 * only decides and reserves nothing for the newcomer, so enter() has to follow before the next
 * admit().
 */
#include "handshake_gate.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace pelu::core {

bool HandshakeGate::admit(const QString& address, PeerLink** givesWay, QString* why)
{
    *givesWay = nullptr;
    const int fromAddress = byAddress_.value(address);
    if (fromAddress >= perAddress_) {
        *why = QStringLiteral("%1 handshakes from %2 already running").arg(fromAddress).arg(address);
        return false;
    }
    // With a total of 4 held as three from A and one from B, all silent, a newcomer from C takes
    // the slot of A's oldest link, while a second one from B is refused.
    if (held_.size() >= total_) {
        if (fromAddress == 0)
            *givesWay = victim();
        if (!*givesWay) {
            *why = QStringLiteral("%1 handshakes already running").arg(held_.size());
            return false;
        }
        leave(*givesWay);
    }
    return true;
}

void HandshakeGate::enter(PeerLink* link, int descriptor, const QString& address)
{
    // A link entered twice would otherwise leave a stale entry in byAge_ and be counted twice for
    // its address.
    leave(link);
    const quint64 order = nextOrder_++;
    held_.insert(link, Held{descriptor, address, order});
    byAge_.emplace(order, link);
    ++byAddress_[address];
}

void HandshakeGate::leave(const PeerLink* link)
{
    const auto it = held_.find(link);
    if (it == held_.end())
        return;
    byAge_.erase(it->order);
    const auto from = byAddress_.find(it->address);
    // An address leaves the table with its last link, so the table holds no more addresses than
    // there are slots in use.
    if (from != byAddress_.end() && --*from <= 0)
        byAddress_.erase(from);
    held_.erase(it);
}

bool HandshakeGate::heardFrom(Held& held)
{
    if (!held.heard) {
        tcp_info info{};
        socklen_t size = sizeof(info);
        // A kernel may fill in less of the structure than the headers declare, hence the size
        // check; a failed call counts as not heard.
        held.heard = ::getsockopt(held.descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received) &&
            info.tcpi_bytes_received > 0;
    }
    return held.heard;
}

PeerLink* HandshakeGate::victim()
{
    // Oldest first, so that of equals the oldest stays chosen.
    PeerLink* chosen = nullptr;
    bool chosenHeard = true;
    int chosenCount = 0;
    for (const auto& [order, link] : byAge_) {
        Held& held = held_[link];
        const bool heard = heardFrom(held);
        const int count = byAddress_.value(held.address);
        if (!chosen || (chosenHeard && !heard) || (heard == chosenHeard && count > chosenCount)) {
            chosen = link;
            chosenHeard = heard;
            chosenCount = count;
        }
    }
    return chosen;
}

} // namespace pelu::core
