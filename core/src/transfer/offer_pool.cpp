/*
 * Keeps a total of all held offers and one per address and per identity, next to the offers
 * themselves and their keys by age. take() plans on copies: it adds the newcomer, chooses offers
 * to drop until the copied total fits, and only then releases those and books the new one, so a
 * refusal changes nothing. release() undoes one booking. Totals, offers_ and byAge_ must change
 * together, and droppable must not call back into the pool, because it runs while these maps are
 * walked.
 */
#include "offer_pool.h"

#include <algorithm>
#include <utility>

#include <QSet>

namespace pelu::core {

double OfferPool::share(const Held& held) const
{
    // A bound of 0 counts as fully used, which also avoids dividing by it. Holding 8 of 32 offers
    // and half of the entries gives max(0.25, 0.5) = 0.5.
    const double offers = limits_.offers > 0 ? double(held.offers) / limits_.offers : 1;
    const double entries = limits_.entries > 0 ? double(held.entries) / double(limits_.entries) : 1;
    return std::max(offers, entries);
}

QString OfferPool::bound(const Held& after, const QString& address) const
{
    const Held mine = byAddress_.value(address);
    // Tells which bound to name from the total with the newcomer and before any drop; when both
    // are passed, the offers are named.
    if (after.offers > limits_.offers)
        return QStringLiteral("%1 unanswered offers from devices not accepted from before already (%2 from %3)")
            .arg(total_.offers)
            .arg(mine.offers)
            .arg(address);
    return QStringLiteral(
               "more than %1 files and folders in unanswered offers from devices not accepted from before (%2 from %3)")
        .arg(limits_.entries)
        .arg(mine.entries)
        .arg(address);
}

void OfferPool::add(Held& held, size_t entries, int sign)
{
    held.offers += sign;
    // Entries stop at 0 when taking away, since they are unsigned.
    held.entries = sign > 0 ? held.entries + entries : held.entries - std::min(entries, held.entries);
}

OfferPool::Taken OfferPool::take(const QString& key, const QString& peerId, const QString& address, size_t entries,
                                 const std::function<bool(const QString&)>& droppable)
{
    Taken taken;
    // A key already held is neither counted nor refused again; one release() then gives back all
    // of it.
    if (offers_.contains(key))
        return taken;
    Held room = total_;
    add(room, entries, 1);
    // Kept apart because room shrinks with each chosen offer, while the refusal text needs the
    // full sum.
    const Held after = room;
    // What each address and identity would hold once the chosen offers are dropped.
    QHash<QString, Held> addresses = byAddress_;
    QHash<QString, Held> peers = byPeer_;
    add(addresses[address], entries, 1);
    add(peers[peerId], entries, 1);
    std::vector<QString> chosen;
    // The oldest droppable offer of the group holding the largest share above the newcomer's.
    auto victimOf = [&](QHash<QString, Held>& groups, const QString& own, bool byAddress) -> QString {
        // Groups whose offers cannot go. One is added per round, so the search ends after at most
        // one round per group.
        QSet<QString> spent;
        for (;;) {
            QString heaviest;
            // The newcomer's own share, with this offer in it, is the bar, and it must be
            // exceeded, not met. With 32 offers as the bound, 20 held by A and 12 by B, a small
            // first offer from C stands at 1/32: A at 20/32 is heaviest and loses its oldest.
            double most = share(groups.value(own));
            for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
                if (it.key() != own && !spent.contains(it.key()) && share(*it) > most) {
                    most = share(*it);
                    heaviest = it.key();
                }
            }
            if (heaviest.isEmpty())
                return {};
            for (const auto& [order, offerKey] : byAge_) {
                const Offer& o = offers_[offerKey];
                // When going by identity, only offers at the newcomer's address qualify, so an
                // identity that also holds offers elsewhere does not lose those.
                if ((byAddress ? o.address : o.peerId) == heaviest && (byAddress || o.address == address) &&
                    std::find(chosen.begin(), chosen.end(), offerKey) == chosen.end() && droppable(offerKey))
                    return offerKey;
            }
            // Nothing of it can go now (under check): the next heaviest, then.
            spent.insert(heaviest);
        }
    };
    // Asked of the real map, as the copy has held this address since the newcomer was added.
    const bool newAddress = !byAddress_.contains(address);
    while (!fits(room)) {
        QString victim = victimOf(addresses, address, true);
        if (victim.isEmpty())
            victim = victimOf(peers, peerId, false);
        // The case of equal shares: 32 addresses with one small offer each leave no share above
        // the newcomer's 1/32. Only an address that held nothing gets this way in, so one that
        // holds an offer cannot push others out by it.
        if (victim.isEmpty() && newAddress)
            victim = victimForNewAddress(addresses, address, chosen, droppable);
        if (victim.isEmpty()) {
            taken.refusal = bound(after, address);
            return taken;
        }
        // The copies shrink with each choice, so the next round weighs what would be left; a heavy
        // group stops giving way once it is level with the newcomer.
        const Offer& o = offers_[victim];
        add(addresses[o.address], o.entries, -1);
        add(peers[o.peerId], o.entries, -1);
        add(room, o.entries, -1);
        chosen.push_back(victim);
    }
    // The reference into offers_ above is no longer used here, so erasing is possible.
    for (const QString& k : chosen)
        release(k);
    taken.dropped = std::move(chosen);
    add(total_, entries, 1);
    add(byAddress_[address], entries, 1);
    add(byPeer_[peerId], entries, 1);
    const quint64 order = nextOrder_++;
    offers_.insert(key, Offer{peerId, address, entries, order});
    byAge_.emplace(order, key);
    return taken;
}

QString OfferPool::victimForNewAddress(const QHash<QString, Held>& addresses, const QString& own,
                                       const std::vector<QString>& chosen,
                                       const std::function<bool(const QString&)>& droppable) const
{
    // Oldest first: the first offer seen of an address is its oldest, so equal shares go by age.
    QString victim;
    double most = 0;
    for (const auto& [order, key] : byAge_) {
        const Offer& o = *offers_.constFind(key);
        if (o.address == own || std::find(chosen.begin(), chosen.end(), key) != chosen.end() || !droppable(key))
            continue;
        // Taken from the planned shares, so offers chosen in earlier rounds no longer weigh on
        // their address.
        const double held = share(addresses.value(o.address));
        if (victim.isEmpty() || held > most) {
            most = held;
            victim = key;
        }
    }
    return victim;
}

void OfferPool::release(const QString& key)
{
    const auto it = offers_.find(key);
    if (it == offers_.end())
        return;
    add(total_, it->entries, -1);
    // Each pair copies its group name, and both totals are reduced before the offer that supplies
    // the entries is erased. Groups without offers go, which is what makes an address count as new
    // again.
    for (auto [groups, group] : {std::pair{&byAddress_, it->address}, std::pair{&byPeer_, it->peerId}}) {
        const auto held = groups->find(group);
        if (held == groups->end())
            continue;
        add(*held, it->entries, -1);
        if (held->offers <= 0)
            groups->erase(held);
    }
    byAge_.erase(it->order);
    offers_.erase(it);
}

} // namespace pelu::core
