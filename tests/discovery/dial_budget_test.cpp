// The dial budget's waiting room: what it counts per address when requests wait, are reported
// again elsewhere, go or are forgotten.
#include "discovery/dial_budget.h"

#include "manual_timers.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

class DialBudgetTest : public ::testing::Test {
protected:
    // The host name follows from the id, so reports of one id at two addresses share a host name,
    // while different ids at one address share nothing but that address. The counts expected from
    // addressesWaitedFor() rest on this.
    static LanPeerConnectionRequest at(const QString& id, const QString& ip)
    {
        return LanPeerConnectionRequest{id, id + QStringLiteral(".local"), {ip}, 4000};
    }

    // Spends the whole burst of `ip`.
    void exhaust(const QString& ip)
    {
        for (int i = 0; i < DialBudget::addressBurst; ++i)
            ASSERT_TRUE(budget.take(at(ip + QString::number(i), ip)));
        ASSERT_FALSE(budget.take(at(QStringLiteral("late"), ip)));
    }

    // Declared ahead of the budget, which is given the timers and whose callbacks use both
    // members; members are destroyed in reverse order, so the budget goes first.
    test::ManualTimerSource timers;
    std::vector<LanPeerConnectionRequest> went;
    DialBudget budget{[this] { return std::chrono::milliseconds(timers.now()); }, timers,
                      [this](LanPeerConnectionRequest r) { went.push_back(std::move(r)); }};
};

TEST_F(DialBudgetTest, AWaitingRequestReportedAgainElsewhereLeavesNoCountBehind)
{
    exhaust(QStringLiteral("10.0.0.7"));
    exhaust(QStringLiteral("10.0.0.8"));
    ASSERT_TRUE(budget.wait(at(QStringLiteral("p"), QStringLiteral("10.0.0.7"))));
    ASSERT_TRUE(budget.wait(at(QStringLiteral("p"), QStringLiteral("10.0.0.8"))));
    EXPECT_EQ(budget.waiting(), 1);
    EXPECT_EQ(budget.waitingAt(QStringLiteral("10.0.0.7")), 0);
    EXPECT_EQ(budget.waitingAt(QStringLiteral("10.0.0.8")), 1);
    // The address and the host name.
    EXPECT_EQ(budget.addressesWaitedFor(), 2);

    // The budget reads its time from these timers, so the wait passes without real time.
    timers.advanceUntil([&] { return !went.empty(); }, 5000, 50);
    ASSERT_EQ(went.size(), 1u);
    EXPECT_EQ(went[0].ips, QStringList{QStringLiteral("10.0.0.8")});
    EXPECT_EQ(budget.waiting(), 0);
    EXPECT_EQ(budget.addressesWaitedFor(), 0);
}

TEST_F(DialBudgetTest, AWaitingRequestReportedAgainAtAFullAddressNoLongerWaits)
{
    const QString full = QStringLiteral("10.0.0.7");
    exhaust(full);
    exhaust(QStringLiteral("10.0.0.8"));
    // Different ids, so each takes a place of its own until the address has no more room and
    // "over" is refused.
    for (int i = 0; i < DialBudget::maxWaitingPerAddress; ++i)
        ASSERT_TRUE(budget.wait(at(QStringLiteral("w%1").arg(i), full)));
    ASSERT_FALSE(budget.wait(at(QStringLiteral("over"), full)));
    ASSERT_TRUE(budget.wait(at(QStringLiteral("p"), QStringLiteral("10.0.0.8"))));

    // Being refused at the new address also costs "p" its place at the old one; otherwise it would
    // later be dialled at an address it no longer reports.
    EXPECT_FALSE(budget.wait(at(QStringLiteral("p"), full)));
    EXPECT_FALSE(budget.isWaiting(QStringLiteral("p")));
    EXPECT_EQ(budget.waitingAt(full), DialBudget::maxWaitingPerAddress);
    EXPECT_EQ(budget.waitingAt(QStringLiteral("10.0.0.8")), 0);
    // Each waiting one's address (shared) and host name.
    EXPECT_EQ(budget.addressesWaitedFor(), 1 + DialBudget::maxWaitingPerAddress);

    // Forgetting has to lower the count of the shared address once for each request and drop each
    // host name, or entries would pile up for devices that are gone.
    for (int i = 0; i < DialBudget::maxWaitingPerAddress; ++i)
        budget.forget(QStringLiteral("w%1").arg(i));
    EXPECT_EQ(budget.waiting(), 0);
    EXPECT_EQ(budget.addressesWaitedFor(), 0);
}

} // namespace
} // namespace pelu
