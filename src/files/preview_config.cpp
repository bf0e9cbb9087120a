/*
 * Pulls each preview setting into its working range and holds the single normalised configuration
 * that the process shares.
 */
#include "files/preview_config.h"

#include <algorithm>

namespace pelu {

PreviewQualityConfig PreviewQualityConfig::normalize() const
{
    return {std::clamp<int64_t>(thumbnailLongSide, 40, 1024), std::clamp<int64_t>(quality, 1, 100)};
}

PreviewCacheConfig PreviewCacheConfig::normalize() const
{
    // Out-of-range values move to the nearest bound: a ttlHours of 0 becomes 1, and 1,000 becomes
    // 720.
    return {std::clamp<int64_t>(diskBudgetMb, 20, 2048), std::clamp<int64_t>(maxHotEntries, 32, 4096),
            std::clamp<int64_t>(ttlHours, 1, 720), std::clamp<int64_t>(maxDeletionsPerCleanup, 16, 2048)};
}

PreviewConfig PreviewConfig::normalize() const
{
    return {quality.normalize(), std::clamp<int64_t>(warmupConcurrency, 1, 8), cache.normalize()};
}

PreviewConfigProvider& PreviewConfigProvider::instance()
{
    // Built on first use; concurrent first calls still build it once.
    static PreviewConfigProvider provider;
    return provider;
}

PreviewConfigProvider::PreviewConfigProvider() : config_(PreviewConfig{}.normalize()) {}

} // namespace pelu
