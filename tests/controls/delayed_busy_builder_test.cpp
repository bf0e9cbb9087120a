/*
 * Drives the builder on a hand-advanced clock and compares its show-busy flag with timelines
 * written as tables. Each case merges two time-ordered lists, busy changes and expected readings,
 * into one forward walk over the clock. A second test destroys the builder in mid-wait and counts
 * the timers left in the source, which therefore has to outlive it.
 */
#include <gtest/gtest.h>

#include "controls/widgets/delayed_busy_builder.h"
#include "manual_timers.h"

using namespace pelu;
using pelu::test::ManualTimerSource;

namespace {

struct BusyCase {
    const char* name;
    bool initiallyBusy;
    // Busy flag changes: (time in ms, new value).
    std::vector<std::pair<int, bool>> changes;
    // Expected show-busy flag at these times.
    std::vector<std::pair<int, bool>> expected;
};

class DelayedBusyTimeline : public ::testing::TestWithParam<BusyCase> {};

TEST_P(DelayedBusyTimeline, ShowsAfterTheDelayAndStaysTheMinimumTime)
{
    const BusyCase& c = GetParam();
    ManualTimerSource timers;
    DelayedBusyBuilder builder(timers, c.initiallyBusy);
    std::vector<std::pair<int, bool>> events;
    for (const auto& e : c.changes)
        events.push_back({e.first, e.second});
    std::size_t next = 0;
    for (const auto& [at, want] : c.expected) {
        // A change due at the very time of a reading is applied first: in "just over" busy ends at
        // 420 and the reading at 420 must still be true. Both lists must be sorted by time, as the
        // clock only moves forward.
        while (next < events.size() && events[next].first <= at) {
            timers.advanceTo(events[next].first);
            builder.setBusy(events[next].second);
            ++next;
        }
        timers.advanceTo(at);
        EXPECT_EQ(builder.showBusy(), want) << c.name << " at " << at << " ms";
    }
}

// Showing at 400 holds until at least 700. In "flicker" the pause at 100 discards the first wait,
// so busy at 200 shows at 600.
INSTANTIATE_TEST_SUITE_P(
    Table, DelayedBusyTimeline,
    ::testing::Values(
        BusyCase{"short", true, {{350, false}}, {{0, false}, {349, false}, {400, false}, {2000, false}}},
        BusyCase{
            "just over", true, {{420, false}}, {{399, false}, {400, true}, {420, true}, {699, true}, {700, false}}},
        BusyCase{"long", true, {{2000, false}}, {{399, false}, {400, true}, {1999, true}, {2000, false}}},
        BusyCase{"flicker", false, {{0, true}, {100, false}, {200, true}}, {{400, false}, {599, false}, {600, true}}},
        BusyCase{"busy again before minimum",
                 true,
                 {{450, false}, {600, true}, {1000, false}},
                 {{400, true}, {700, true}, {999, true}, {1000, false}}},
        BusyCase{"never busy", false, {}, {{0, false}, {1000, false}}}),
    [](const auto& c) {
        // GoogleTest accepts only letters, digits and underscores in parameter names.
        std::string n = c.param.name;
        for (char& ch : n)
            if (ch == ' ')
                ch = '_';
        return n;
    });

// Destroyed while its show delay runs, and while it shows busy for the minimum time: no timer of
// it is left to fire.
TEST(DelayedBusyBuilder, DestroyedBuilderCancelsItsTimers)
{
    for (const int at : {100, 500}) {
        ManualTimerSource timers;
        {
            DelayedBusyBuilder builder(timers, true);
            timers.advance(at);
            EXPECT_EQ(builder.showBusy(), at >= DelayedBusyBuilder::kShowDelayMs) << at << " ms";
            if (at >= DelayedBusyBuilder::kShowDelayMs)
                builder.setBusy(false);
            // At 100 the pending timer is the show delay; at 500 it is the rest of the minimum
            // time, since showing began at 400.
            EXPECT_EQ(timers.pendingCount(), 1) << at << " ms";
        }
        EXPECT_EQ(timers.pendingCount(), 0) << at << " ms";
    }
}

} // namespace
