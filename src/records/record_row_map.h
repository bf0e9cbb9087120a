#pragma once

#include <QList>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace pelu {

// Transfer id to row, as an immutable value that is cheap to copy and to change in one place:
// the rows sit in shards behind shared pointers, so a copy shares every shard and a change copies
// one shard of pointers, never a row.
template <typename Row> class RecordRowMap {
public:
    using RowPtr = std::shared_ptr<const Row>;
    static constexpr size_t kShards = 256;

    RecordRowMap() = default;

    RowPtr value(uint64_t id) const
    {
        const auto& shard = shards_[shardOf(id)];
        if (!shard)
            return nullptr;
        auto it = shard->find(id);
        return it == shard->end() ? nullptr : it->second;
    }
    bool contains(uint64_t id) const { return value(id) != nullptr; }
    size_t size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }

    void insert(uint64_t id, RowPtr row)
    {
        auto& shard = shards_[shardOf(id)];
        auto copy = shard ? std::make_shared<Shard>(*shard) : std::make_shared<Shard>();
        auto [it, inserted] = copy->insert_or_assign(id, std::move(row));
        (void)it;
        if (inserted)
            ++size_;
        shard = std::move(copy);
    }

    void remove(uint64_t id)
    {
        auto& shard = shards_[shardOf(id)];
        if (!shard || !shard->contains(id))
            return;
        auto copy = std::make_shared<Shard>(*shard);
        copy->erase(id);
        --size_;
        shard = std::move(copy);
    }

    // Every id, in no particular order.
    std::vector<uint64_t> keys() const
    {
        std::vector<uint64_t> out;
        out.reserve(size_);
        for (const auto& shard : shards_)
            if (shard)
                for (const auto& [id, row] : *shard)
                    out.push_back(id);
        return out;
    }

    // Same ids and rows equal by the row's own equality.
    friend bool operator==(const RecordRowMap& a, const RecordRowMap& b)
    {
        if (a.size_ != b.size_)
            return false;
        for (size_t i = 0; i < kShards; ++i) {
            const auto& x = a.shards_[i];
            const auto& y = b.shards_[i];
            if (x == y)
                continue;
            const size_t xs = x ? x->size() : 0;
            const size_t ys = y ? y->size() : 0;
            if (xs != ys)
                return false;
            if (xs == 0)
                continue;
            for (const auto& [id, row] : *x) {
                auto it = y->find(id);
                if (it == y->end())
                    return false;
                if (row != it->second && !(*row == *it->second))
                    return false;
            }
        }
        return true;
    }

private:
    using Shard = std::unordered_map<uint64_t, RowPtr>;
    static size_t shardOf(uint64_t id) { return (id ^ (id >> 8) ^ (id >> 16)) % kShards; }

    std::array<std::shared_ptr<const Shard>, kShards> shards_{};
    size_t size_ = 0;
};

} // namespace pelu
