// What one peer may hold before the user answers: unanswered offers, counted from their
// arrival (the check included) until they are accepted or end, and their files and folders.
#pragma once

#include <cstddef>
#include <optional>

#include <QHash>
#include <QString>

namespace pelu::core {

class OfferBudget {
public:
    struct Limits {
        int offers = 0;
        size_t entries = 0;
    };

    explicit OfferBudget(Limits limits) : limits_(limits) {}

    // Takes an offer of this many entries for the peer; the bound it would pass otherwise.
    std::optional<QString> take(const QString& peerId, size_t entries);
    // Gives back what take() granted.
    void release(const QString& peerId, size_t entries);

private:
    struct Held {
        int offers = 0;
        size_t entries = 0;
    };

    Limits limits_;
    QHash<QString, Held> held_;
};

} // namespace pelu::core
