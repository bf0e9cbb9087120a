/*
 * Holds the preview settings as plain values with built-in defaults. normalize returns an adjusted
 * copy and leaves its object as it was, so callers have to use the result.
 */
#pragma once

#include <cstdint>

namespace pelu {

struct PreviewQualityConfig {
    int64_t thumbnailLongSide = 240;
    int64_t quality = 80;
    PreviewQualityConfig normalize() const;
    bool operator==(const PreviewQualityConfig&) const = default;
};

struct PreviewCacheConfig {
    int64_t diskBudgetMb = 200;
    int64_t maxHotEntries = 256;
    int64_t ttlHours = 72;
    int64_t maxDeletionsPerCleanup = 64;
    PreviewCacheConfig normalize() const;
    bool operator==(const PreviewCacheConfig&) const = default;
};

struct PreviewConfig {
    PreviewQualityConfig quality;
    // The facade also caps this at its kMaxWarmupWorkers, so a value of 8 still gives three
    // workers.
    int64_t warmupConcurrency = 3;
    PreviewCacheConfig cache;
    PreviewConfig normalize() const;
    bool operator==(const PreviewConfig&) const = default;
};

// The process-wide preview configuration: the defaults, normalised.
class PreviewConfigProvider {
public:
    static PreviewConfigProvider& instance();
    const PreviewConfig& config() const { return config_; }

private:
    PreviewConfigProvider();
    PreviewConfig config_;
};

} // namespace pelu
