#include "path_reservations.h"

#include <utility>

namespace pelu::core {

uint64_t PathReservations::take(uint64_t transferId, const QString& path)
{
    std::lock_guard lock(mutex_);
    const auto it = holders_.constFind(path);
    if (it != holders_.cend())
        return *it == transferId ? 0 : *it;
    holders_.insert(path, transferId);
    return 0;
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

void HeldPaths::Release::operator()(Holder* holder) const
{
    holder->registry->release(holder->transferId);
    delete holder;
}

} // namespace pelu::core
