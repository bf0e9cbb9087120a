// The records of offers from devices never accepted from that ended before the user answered
// them: only the newest few stay; older ones go with their files, folders and covers, so that
// strangers who offer and leave again and again leave no more than that behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <QString>

namespace pelu::core {

class TransferCovers;
class TransferStore;

class UnansweredRecords {
public:
    static constexpr size_t kKept = 50;
    using IsStranger = std::function<bool(const QString& peerId)>;

    UnansweredRecords(TransferStore* store, const TransferCovers* covers, size_t kept = kKept)
        : store_(store), covers_(covers), kept_(kept)
    {
    }

    // Whether a received offer that ends so, while it waits for the user, ends unanswered: it
    // failed or its sender withdrew it (the store's endedUnanswered() picks the same).
    static bool endsUnanswered(int status, int reason);

    // Takes those in the store (a previous run's); the ids of the records removed.
    std::vector<uint64_t> load(const IsStranger& isStranger);
    // A stranger's record that has just ended so; the ids of the records removed.
    std::vector<uint64_t> add(uint64_t id, const QString& peerId, const IsStranger& isStranger);
    size_t size() const { return records_.size(); }

private:
    // Removes the oldest past the bound; a device accepted from since keeps its records.
    std::vector<uint64_t> trim(const IsStranger& isStranger);

    TransferStore* store_;
    const TransferCovers* covers_;
    size_t kept_;
    // Oldest first, with their senders.
    std::deque<std::pair<uint64_t, QString>> records_;
};

} // namespace pelu::core
