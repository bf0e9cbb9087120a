// The send pump's rate limit: over every transfer, about the limit per second goes out, in whole
// chunks also where the limit is below one chunk.
#include <gtest/gtest.h>

#include "case_name.h"
#include "send_pump.h"

using pelu::core::RateBudget;
using pelu::core::SendPump;

namespace {

constexpr qint64 kChunk = SendPump::kChunkSize;

// What goes out in whole chunks over `seconds` of ticks, spending whatever the budget allows.
qint64 sentOver(RateBudget& budget, int seconds)
{
    qint64 sent = 0;
    for (int tick = 0; tick < seconds * 1000 / RateBudget::kTickMs; ++tick) {
        budget.tick();
        while (!budget.spent()) {
            budget.spend(kChunk);
            sent += kChunk;
        }
    }
    return sent;
}

struct RateCase {
    const char* name;
    qint64 limit;
    int seconds;
};

class RateLimit : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateLimit, HoldsSendingToTheLimitOverTime)
{
    RateBudget budget(kChunk);
    budget.setLimit(GetParam().limit);
    // Nothing goes out before the first tick.
    EXPECT_TRUE(budget.spent());
    const qint64 expected = GetParam().limit * GetParam().seconds;
    const qint64 sent = sentOver(budget, GetParam().seconds);
    // A chunk's overhead counts, and the last chunk may overdraw the budget.
    EXPECT_GE(sent, expected * 99 / 100 - kChunk);
    EXPECT_LE(sent, expected + kChunk);
}

INSTANTIATE_TEST_SUITE_P(, RateLimit,
                         ::testing::Values(RateCase{"four_mib_per_second", 4 * 1024 * 1024, 10},
                                           RateCase{"one_chunk_per_second", kChunk, 20},
                                           RateCase{"below_a_chunk", 64 * 1024, 60}),
                         pelu::test::CaseName());

TEST(RateBudget, IdleTimeSavesAtMostASecondOrOneChunk)
{
    RateBudget fast(kChunk);
    fast.setLimit(4 * kChunk);
    for (int tick = 0; tick < 200; ++tick)
        fast.tick();
    // Ten seconds of ticks hold one second's worth.
    qint64 burst = 0;
    while (!fast.spent()) {
        fast.spend(kChunk);
        burst += kChunk;
    }
    EXPECT_EQ(burst, 4 * kChunk);

    RateBudget slow(kChunk);
    slow.setLimit(kChunk / 8);
    for (int tick = 0; tick < 2000; ++tick)
        slow.tick();
    // Below a chunk a second, one whole chunk still goes.
    slow.spend(kChunk - RateBudget::kChunkOverhead - 1);
    EXPECT_FALSE(slow.spent());
    slow.spend(0);
    EXPECT_TRUE(slow.spent());
}

TEST(RateBudget, WithoutALimitNothingWaits)
{
    RateBudget budget(kChunk);
    EXPECT_FALSE(budget.spent());
    for (int i = 0; i < 1000; ++i)
        budget.spend(kChunk);
    EXPECT_FALSE(budget.spent());
}

} // namespace
