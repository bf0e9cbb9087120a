#include "handshake_gate.h"

namespace pelu::core {

bool HandshakeGate::enter(const QString& address, QString* why)
{
    const int fromAddress = byAddress_.value(address);
    if (fromAddress >= perAddress_) {
        *why = QStringLiteral("%1 handshakes from %2 already running").arg(fromAddress).arg(address);
        return false;
    }
    if (inUse_ >= total_) {
        *why = QStringLiteral("%1 handshakes already running").arg(inUse_);
        return false;
    }
    byAddress_[address] = fromAddress + 1;
    ++inUse_;
    return true;
}

void HandshakeGate::leave(const QString& address)
{
    const auto it = byAddress_.find(address);
    if (it == byAddress_.end())
        return;
    --inUse_;
    if (--*it <= 0)
        byAddress_.erase(it);
}

} // namespace pelu::core
