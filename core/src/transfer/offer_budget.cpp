/*
 * Counts per peer what take() grants and release() gives back; a peer has an entry only while it
 * holds offers.
 */
#include "offer_budget.h"

namespace pelu::core {

std::optional<QString> OfferBudget::take(const QString& peerId, size_t entries)
{
    Held& held = held_[peerId];
    if (held.offers >= limits_.offers) {
        if (held.offers == 0)
            held_.remove(peerId);
        return QStringLiteral("%1 unanswered offers from this peer already").arg(held.offers);
    }
    if (held.entries + entries > limits_.entries) {
        // A refused first offer must not leave the empty entry that the lookup above created.
        if (held.offers == 0)
            held_.remove(peerId);
        return QStringLiteral("more than %1 files and folders in unanswered offers from this peer")
            .arg(limits_.entries);
    }
    ++held.offers;
    held.entries += entries;
    return std::nullopt;
}

void OfferBudget::release(const QString& peerId, size_t entries)
{
    const auto it = held_.find(peerId);
    if (it == held_.end())
        return;
    // Clamped because the unsigned count would wrap below zero: giving back 5 of 3 leaves 0.
    it->entries -= std::min(entries, it->entries);
    if (--it->offers <= 0)
        held_.erase(it);
}

} // namespace pelu::core
