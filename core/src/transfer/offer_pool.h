// What the devices never accepted from before hold together before the user answers: their
// unanswered offers share the bounds of one peer, whatever identities and addresses they use.
// An offer that does not fit makes room by dropping the oldest offer of the address that holds
// the largest share, while that share stays larger than the newcomer's address would hold;
// failing that, of the identity at its own address that holds the largest share, on the same
// terms. Shares being equal, an address that holds nothing still gets in: the oldest offer of
// the address holding most gives way (of those equal, the one whose oldest offer is oldest).
// Within one address equal shares drop nothing, so fresh identities there churn nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>

namespace pelu::core {

class OfferPool {
public:
    struct Limits {
        int offers = 0;
        size_t entries = 0;
    };

    struct Taken {
        // Set when the offer is refused: the bound it would pass.
        std::optional<QString> refusal;
        // Offers given up to make room, oldest first; the caller ends them.
        std::vector<QString> dropped;
    };

    explicit OfferPool(Limits limits) : limits_(limits) {}

    // Takes an offer (by its key) of this many entries from the address. Offers for which
    // droppable says false are never dropped.
    Taken take(const QString& key, const QString& peerId, const QString& address, size_t entries,
               const std::function<bool(const QString& key)>& droppable);
    // Gives back a taken offer; nothing for an offer not held (dropped, or never taken).
    void release(const QString& key);
    int offers() const { return total_.offers; }
    size_t entries() const { return total_.entries; }

private:
    struct Held {
        int offers = 0;
        size_t entries = 0;
    };
    struct Offer {
        QString peerId;
        QString address;
        size_t entries = 0;
        quint64 order = 0;
    };

    bool fits(const Held& held) const { return held.offers <= limits_.offers && held.entries <= limits_.entries; }
    static void add(Held& held, size_t entries, int sign);
    // The larger of the two fractions of the bounds.
    double share(const Held& held) const;
    QString bound(const Held& after, const QString& address) const;
    // For an address that holds nothing: the oldest droppable offer of the address holding most.
    QString victimForNewAddress(const QHash<QString, Held>& addresses, const QString& own,
                                const std::vector<QString>& chosen,
                                const std::function<bool(const QString&)>& droppable) const;

    Limits limits_;
    Held total_;
    QHash<QString, Held> byAddress_;
    QHash<QString, Held> byPeer_;
    QHash<QString, Offer> offers_;
    std::map<quint64, QString> byAge_;
    quint64 nextOrder_ = 0;
};

} // namespace pelu::core
