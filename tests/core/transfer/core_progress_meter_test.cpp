// The progress meter of a running transfer: speed over its window, time left, and how often
// progress events are due. Times are given in ms since the meter's restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "case_name.h"
#include "progress_meter.h"

using pelu::core::ProgressMeter;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kKiB = 1024;

TEST(ProgressMeter, SpeedAndTimeLeftRunUpToNowSoTheyFallWhileNothingArrives)
{
    ProgressMeter meter(500);
    meter.restart(0);
    meter.noteAt(10, kMiB);
    meter.noteAt(1010, 3 * kMiB);

    const auto atOnce = meter.contextAt(1010, 3 * kMiB, 11 * kMiB, true);
    EXPECT_EQ(atOnce.transferredsize(), 3 * kMiB);
    EXPECT_EQ(atOnce.totalsize(), 11 * kMiB);
    EXPECT_EQ(atOnce.transferspeed(), 2 * kMiB);
    EXPECT_EQ(atOnce.estimatedremainingtime(), 4000u);

    // A second later with no more data: half the speed, twice the time left.
    const auto stalled = meter.contextAt(2010, 3 * kMiB, 11 * kMiB, true);
    EXPECT_EQ(stalled.transferspeed(), kMiB);
    EXPECT_EQ(stalled.estimatedremainingtime(), 8000u);
}

TEST(ProgressMeter, NoByteForAWhileShowsNoSpeedOrTimeLeftAndIsReportedOnce)
{
    ProgressMeter meter(500);
    meter.restart(0);
    meter.noteAt(10, kMiB);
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
    meter.noteAt(10, kMiB + kMiB / 2);
    meter.noteAt(1100, 2 * kMiB);
    EXPECT_GT(meter.contextAt(1100, 2 * kMiB, 4 * kMiB, true).transferspeed(), 0u);
    const auto paused = meter.contextAt(1100, 2 * kMiB, 4 * kMiB, false);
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

// What comes after a start or a Continue: `burst` bytes at once `firstMs` after the restart
// (what was queued or in flight), then chunks of `chunk` bytes at `rate` bytes per second.
struct BurstCase {
    const char* name;
    uint64_t burst;
    qint64 firstMs;
    uint64_t rate;
    uint64_t chunk;
    qint64 eventMs;
    // The speed shows by then (0: nothing comes after the burst, so it never shows).
    qint64 shownByMs;
};

void PrintTo(const BurstCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressAfterARestart : public ::testing::TestWithParam<BurstCase> {};

// No speed until about a second of data is measured, and never more than twice the rate the
// data comes at; the time left is told only with a speed.
TEST_P(ProgressAfterARestart, NeverTellsMoreThanTwiceTheRate)
{
    const BurstCase& c = GetParam();
    constexpr uint64_t kBefore = 300 * kMiB;
    constexpr uint64_t kTotal = 500 * kMiB;
    constexpr qint64 kEndMs = 8000;
    ProgressMeter meter(c.eventMs);
    meter.restart(kBefore);
    uint64_t done = kBefore;
    uint64_t steady = 0;
    qint64 shownAt = -1;
    for (qint64 ms = 0; ms <= kEndMs; ++ms) {
        bool arrived = false;
        if (ms == c.firstMs) {
            done += c.burst;
            arrived = true;
        }
        if (ms > c.firstMs && c.rate > 0) {
            const uint64_t due = c.rate * static_cast<uint64_t>(ms - c.firstMs) / 1000;
            for (; steady + c.chunk <= due; steady += c.chunk) {
                done += c.chunk;
                arrived = true;
            }
        }
        const bool event = arrived && meter.noteAt(ms, done);
        if (!event && ms % 10 != 0)
            continue;
        const auto p = meter.contextAt(ms, done, kTotal, true);
        ASSERT_LE(p.transferspeed(), 2 * c.rate) << "at " << ms << " ms" << (event ? ", an event" : "");
        if (p.transferspeed() == 0)
            ASSERT_EQ(p.estimatedremainingtime(), 0u) << "at " << ms << " ms";
        else if (shownAt < 0)
            shownAt = ms;
    }
    if (c.shownByMs == 0) {
        EXPECT_EQ(shownAt, -1);
        return;
    }
    EXPECT_GE(shownAt, c.firstMs + ProgressMeter::kMinSpanMs);
    EXPECT_LE(shownAt, c.shownByMs);
    EXPECT_GE(meter.contextAt(kEndMs, done, kTotal, true).transferspeed(), c.rate / 2);
}

INSTANTIATE_TEST_SUITE_P(
    , ProgressAfterARestart,
    ::testing::Values(BurstCase{"receiver_first_chunk_at_once", 256 * kKiB, 1, 4 * kMiB, 256 * kKiB, 500, 1300},
                      BurstCase{"sender_queue_filled_at_once", 512 * kKiB, 1, 4 * kMiB, 256 * kKiB, 1000, 1300},
                      BurstCase{"held_back_data_let_go", 6 * kMiB, 5, 4 * kMiB, 256 * kKiB, 500, 1300},
                      BurstCase{"slow_rate_after_a_late_first_chunk", 512 * kKiB, 600, 128 * kKiB, 256 * kKiB, 500,
                                2700},
                      BurstCase{"nothing_after_the_burst", 512 * kKiB, 1, 0, 256 * kKiB, 1000, 0}),
    pelu::test::CaseName());

} // namespace
