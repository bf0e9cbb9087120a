#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace pelu {

// One drawn frame, in microseconds of one monotonic clock.
struct RecordListFrameTiming {
    int64_t buildStartUs = 0;
    int64_t buildFinishUs = 0;
    int64_t rasterStartUs = 0;
    int64_t rasterFinishUs = 0;
};

// Frame and record-update figures of the application once a record list has started: one
// "[RecordListPerf]" line per window of at least 120 frames. Process-wide, GUI thread only.
class RecordListPerfMetrics {
public:
    RecordListPerfMetrics() = delete;

    static constexpr int kWindowFrames = 120;
    static constexpr int64_t kJankThresholdUs = 16000;

    // First call: follows the frames of the application's Quick window (build = polish and
    // sync, raster = render). Later calls do nothing.
    static void ensureStarted();
    static void markRecordUpdate(std::chrono::microseconds duration);

    static void _onTimings(std::span<const RecordListFrameTiming> timings);
    static bool isStarted();
    static void resetForTesting();
};

} // namespace pelu
