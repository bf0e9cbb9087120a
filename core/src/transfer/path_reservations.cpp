/*
 * Claims live in one hash from path to transfer id, under one mutex. HeldPaths passes its own id
 * along with each call and gives its claims back when its holder is deleted. The lock covers a
 * single call, so a group of paths is taken one by one and undone on a clash.
 */
#include "path_reservations.h"

#include <utility>
#include <vector>

namespace pelu::core {

uint64_t PathReservations::take(uint64_t transferId, const QString& path, bool* fresh)
{
    std::lock_guard lock(mutex_);
    const auto it = holders_.constFind(path);
    // False also when another transfer holds the path, so the result tells the two cases apart.
    if (fresh)
        *fresh = it == holders_.cend();
    if (it != holders_.cend())
        return *it == transferId ? 0 : *it;
    holders_.insert(path, transferId);
    return 0;
}

void PathReservations::release(uint64_t transferId, const QString& path)
{
    std::lock_guard lock(mutex_);
    if (const auto it = holders_.find(path); it != holders_.end() && *it == transferId)
        holders_.erase(it);
}

void PathReservations::release(uint64_t transferId)
{
    std::lock_guard lock(mutex_);
    holders_.removeIf([transferId](const auto& entry) { return entry.value() == transferId; });
}

HeldPaths::HeldPaths(std::shared_ptr<PathReservations> registry, uint64_t transferId)
    : holder_(registry ? new Holder{std::move(registry), transferId} : nullptr)
{
}

uint64_t HeldPaths::take(const QString& path)
{
    return holder_ ? holder_->registry->take(holder_->transferId, path) : 0;
}

bool HeldPaths::gotAll(std::initializer_list<QString> paths)
{
    if (!holder_)
        return true;
    std::vector<QString> taken;
    for (const QString& path : paths) {
        bool fresh = false;
        if (holder_->registry->take(holder_->transferId, path, &fresh) != 0) {
            // Only what this call added goes back: if A was held before and B is another's, asking
            // for A and B leaves A held.
            for (const QString& t : taken)
                holder_->registry->release(holder_->transferId, t);
            return false;
        }
        if (fresh)
            taken.push_back(path);
    }
    return true;
}

void HeldPaths::release(const QString& path)
{
    if (holder_)
        holder_->registry->release(holder_->transferId, path);
}

void HeldPaths::Release::operator()(Holder* holder) const
{
    // The holder's shared pointer keeps the registry alive until its claims are gone.
    holder->registry->release(holder->transferId);
    delete holder;
}

} // namespace pelu::core
