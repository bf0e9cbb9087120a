// How far a running transfer is and how fast it goes: the bytes done, sampled over the last
// three seconds for the speed and the time left, and when the next progress event is due. Once
// no byte came for a while (a link cut, say) there is no speed or time left to show.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include <QElapsedTimer>

#include "core2host/entity/record.pb.h"

namespace pelu::core {

class ProgressMeter {
public:
    // The speed is measured over this window.
    static constexpr qint64 kWindowMs = 3000;
    // A speed (and a time left) is told only once it is measured over at least this long.
    static constexpr qint64 kMinSpanMs = 1000;
    // What arrives this soon after the first byte of a start or a Continue is where the
    // measuring begins, not part of the speed: what was queued or in flight comes at once.
    static constexpr qint64 kSettleMs = 250;
    // No byte for this long: the transfer shows neither a speed nor a time left.
    static constexpr qint64 kQuietMs = 2000;

    // Progress events at most once per interval.
    explicit ProgressMeter(qint64 eventIntervalMs = 0) : eventIntervalMs_(eventIntervalMs) {}

    // Measures anew from `done` bytes (a transfer that starts or goes on after a pause); the next
    // sample is due an event.
    void restart(uint64_t done);
    // Notes `done` bytes now; true when a progress event is due.
    bool note(uint64_t done) { return noteAt(now(), done); }
    // The host's view of the progress: `done` of `total` bytes, with the speed and the time left
    // while `running` and bytes come.
    core2host_entity::TransferringContext context(uint64_t done, uint64_t total, bool running) const
    {
        return contextAt(now(), done, total, running);
    }
    // True once when no byte came for kQuietMs: a progress event without a speed is due.
    bool quietDue() { return quietDueAt(now()); }

    // The same at a time in ms since the last restart.
    bool noteAt(qint64 nowMs, uint64_t done);
    core2host_entity::TransferringContext contextAt(qint64 nowMs, uint64_t done, uint64_t total, bool running) const;
    bool quietDueAt(qint64 nowMs);

private:
    qint64 now() const { return clock_.isValid() ? clock_.elapsed() : 0; }

    qint64 eventIntervalMs_;
    // (ms since the restart, bytes done), oldest first.
    std::deque<std::pair<qint64, uint64_t>> samples_;
    QElapsedTimer clock_;
    qint64 lastEventMs_ = -1;
    // When the first byte since the restart came (-1: none yet).
    qint64 firstByteMs_ = -1;
    // When the bytes done last grew, and whether the quiet after it was reported.
    qint64 lastByteMs_ = 0;
    bool quietReported_ = false;
};

} // namespace pelu::core
