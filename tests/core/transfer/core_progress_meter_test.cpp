// The progress meter of a running transfer: speed over its window, time left, and how often
// progress events are due. Times are given in ms since the meter's restart.
#include <gtest/gtest.h>

#include "progress_meter.h"

using pelu::core::ProgressMeter;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(ProgressMeter, SpeedAndTimeLeftRunUpToNowSoTheyFallWhileNothingArrives)
{
    ProgressMeter meter(500);
    meter.restart(0);
    meter.noteAt(1000, 2 * kMiB);

    const auto atOnce = meter.contextAt(1000, 2 * kMiB, 10 * kMiB, true);
    EXPECT_EQ(atOnce.transferredsize(), 2 * kMiB);
    EXPECT_EQ(atOnce.totalsize(), 10 * kMiB);
    EXPECT_EQ(atOnce.transferspeed(), 2 * kMiB);
    EXPECT_EQ(atOnce.estimatedremainingtime(), 4000u);

    // A second later with no more data: half the speed, twice the time left.
    const auto stalled = meter.contextAt(2000, 2 * kMiB, 10 * kMiB, true);
    EXPECT_EQ(stalled.transferspeed(), kMiB);
    EXPECT_EQ(stalled.estimatedremainingtime(), 8000u);
}

TEST(ProgressMeter, NoByteForAWhileShowsNoSpeedOrTimeLeftAndIsReportedOnce)
{
    ProgressMeter meter(500);
    meter.restart(0);
    meter.noteAt(1000, 2 * kMiB);
    EXPECT_FALSE(meter.quietDueAt(1000 + ProgressMeter::kQuietMs - 1));
    EXPECT_GT(meter.contextAt(1000 + ProgressMeter::kQuietMs - 1, 2 * kMiB, 10 * kMiB, true).transferspeed(), 0u);

    const auto quiet = meter.contextAt(1000 + ProgressMeter::kQuietMs, 2 * kMiB, 10 * kMiB, true);
    EXPECT_EQ(quiet.transferredsize(), 2 * kMiB);
    EXPECT_EQ(quiet.transferspeed(), 0u);
    EXPECT_EQ(quiet.estimatedremainingtime(), 0u);
    EXPECT_TRUE(meter.quietDueAt(1000 + ProgressMeter::kQuietMs));
    EXPECT_FALSE(meter.quietDueAt(1000 + 2 * ProgressMeter::kQuietMs));
    // A note without new bytes keeps it quiet; bytes end the quiet, and the next is reported again.
    meter.noteAt(4000, 2 * kMiB);
    EXPECT_FALSE(meter.quietDueAt(4000 + ProgressMeter::kQuietMs));
    meter.noteAt(7000, 3 * kMiB);
    EXPECT_GT(meter.contextAt(7000, 3 * kMiB, 10 * kMiB, true).transferspeed(), 0u);
    EXPECT_TRUE(meter.quietDueAt(7000 + ProgressMeter::kQuietMs));
}

TEST(ProgressMeter, OnlyTheWindowCountsForTheSpeed)
{
    ProgressMeter meter(500);
    meter.restart(0);
    // A fast start, then a steady 100 KiB/s.
    meter.noteAt(1000, 10 * kMiB);
    for (qint64 ms = 2000; ms <= 10000; ms += 1000)
        meter.noteAt(ms, 10 * kMiB + uint64_t(ms - 1000) / 1000 * 100 * 1024);
    const uint64_t done = 10 * kMiB + 9 * 100 * 1024;
    // The last three seconds: the fast start is forgotten.
    EXPECT_EQ(meter.contextAt(10000, done, 20 * kMiB, true).transferspeed(), 100u * 1024);
}

TEST(ProgressMeter, NoSpeedWhileNotRunningOrBeforeTimePasses)
{
    ProgressMeter meter(500);
    meter.restart(kMiB);
    EXPECT_EQ(meter.contextAt(0, kMiB, 2 * kMiB, true).transferspeed(), 0u);
    meter.noteAt(1000, 2 * kMiB);
    const auto paused = meter.contextAt(1000, 2 * kMiB, 4 * kMiB, false);
    EXPECT_EQ(paused.transferredsize(), 2 * kMiB);
    EXPECT_EQ(paused.transferspeed(), 0u);
    EXPECT_EQ(paused.estimatedremainingtime(), 0u);
}

TEST(ProgressMeter, EventsAreDueOncePerIntervalAndAtOnceAfterARestart)
{
    ProgressMeter meter(500);
    meter.restart(0);
    EXPECT_TRUE(meter.noteAt(10, 1));
    EXPECT_FALSE(meter.noteAt(100, 2));
    EXPECT_FALSE(meter.noteAt(509, 3));
    EXPECT_TRUE(meter.noteAt(510, 4));
    EXPECT_FALSE(meter.noteAt(600, 5));
    meter.restart(5);
    EXPECT_TRUE(meter.noteAt(1, 6));
}

} // namespace
