#include "handshake_gate.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace pelu::core {

bool HandshakeGate::enter(int descriptor, const QString& address, int* givesWay, QString* why)
{
    *givesWay = -1;
    // A descriptor given out again holds nothing of its earlier connection.
    leave(descriptor);
    const int fromAddress = byAddress_.value(address);
    if (fromAddress >= perAddress_) {
        *why = QStringLiteral("%1 handshakes from %2 already running").arg(fromAddress).arg(address);
        return false;
    }
    if (held_.size() >= total_) {
        if (fromAddress == 0)
            *givesWay = victim();
        if (*givesWay < 0) {
            *why = QStringLiteral("%1 handshakes already running").arg(held_.size());
            return false;
        }
        leave(*givesWay);
    }
    const quint64 order = nextOrder_++;
    held_.insert(descriptor, Held{address, order});
    byAge_.emplace(order, descriptor);
    byAddress_[address] = fromAddress + 1;
    return true;
}

void HandshakeGate::leave(int descriptor)
{
    const auto it = held_.find(descriptor);
    if (it == held_.end())
        return;
    byAge_.erase(it->order);
    const auto from = byAddress_.find(it->address);
    if (from != byAddress_.end() && --*from <= 0)
        byAddress_.erase(from);
    held_.erase(it);
}

bool HandshakeGate::heardFrom(int descriptor, Held& held)
{
    if (!held.heard) {
        tcp_info info{};
        socklen_t size = sizeof(info);
        held.heard = ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received) &&
            info.tcpi_bytes_received > 0;
    }
    return held.heard;
}

int HandshakeGate::victim()
{
    // Oldest first, so that of equals the oldest stays chosen.
    int chosen = -1;
    bool chosenHeard = true;
    int chosenCount = 0;
    for (const auto& [order, descriptor] : byAge_) {
        Held& held = held_[descriptor];
        const bool heard = heardFrom(descriptor, held);
        const int count = byAddress_.value(held.address);
        if (chosen < 0 || (chosenHeard && !heard) || (heard == chosenHeard && count > chosenCount)) {
            chosen = descriptor;
            chosenHeard = heard;
            chosenCount = count;
        }
    }
    return chosen;
}

} // namespace pelu::core
