/*
 * Turns byte counts noted over time into a speed, a time left and the moments to report them. A
 * restart sets the baseline sample, each note adds one and trims the old, and the context is
 * computed from the oldest sample kept. Growth in the count also ends a quiet spell, which is
 * reported once.
 */
#include "progress_meter.h"

namespace pelu::core {

void ProgressMeter::restart(uint64_t done)
{
    samples_.clear();
    clock_.start();
    lastEventMs_ = -1;
    firstByteMs_ = -1;
    lastByteMs_ = 0;
    quietReported_ = false;
    samples_.emplace_back(0, done);
}

bool ProgressMeter::noteAt(qint64 nowMs, uint64_t done)
{
    if (samples_.empty() || done > samples_.back().second) {
        lastByteMs_ = nowMs;
        quietReported_ = false;
        if (firstByteMs_ < 0)
            firstByteMs_ = nowMs;
    }
    // Until the first bytes have settled, the latest sample is where the measuring begins.
    if (firstByteMs_ < 0 || nowMs - firstByteMs_ <= kSettleMs)
        samples_.clear();
    samples_.emplace_back(nowMs, done);
    // The sample at or just before the window's start stays: at 5000 ms, of 1000, 1900 and 2100,
    // only 1000 goes.
    while (samples_.size() > 2 && samples_[1].first <= nowMs - kWindowMs)
        samples_.pop_front();
    // A note that is not due still leaves its sample.
    if (lastEventMs_ >= 0 && nowMs - lastEventMs_ < eventIntervalMs_)
        return false;
    lastEventMs_ = nowMs;
    return true;
}

core2host_entity::TransferringContext ProgressMeter::contextAt(qint64 nowMs, uint64_t done, uint64_t total,
                                                               bool running) const
{
    core2host_entity::TransferringContext c;
    c.set_transferredsize(done);
    c.set_totalsize(total);
    if (running && !samples_.empty() && nowMs - lastByteMs_ < kQuietMs) {
        // Up to now, not to the last sample: while no data arrives the speed falls.
        const auto& first = samples_.front();
        const qint64 dt = nowMs - first.first;
        if (dt >= kMinSpanMs) {
            // 3000000 bytes in 1500 ms give 2000000 a second; 5000000 left then take 2500 ms. The
            // subtractions are unsigned, so the count must not fall below the oldest sample or
            // exceed the total.
            const uint64_t speed = (done - first.second) * 1000 / static_cast<uint64_t>(dt);
            c.set_transferspeed(speed);
            if (speed > 0)
                c.set_estimatedremainingtime((total - done) * 1000 / speed);
        }
    }
    return c;
}

bool ProgressMeter::quietDueAt(qint64 nowMs)
{
    if (quietReported_ || nowMs - lastByteMs_ < kQuietMs)
        return false;
    quietReported_ = true;
    return true;
}

} // namespace pelu::core
