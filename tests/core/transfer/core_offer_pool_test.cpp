// The pool of unanswered offers that devices never accepted from share: which offer gives way
// to a newcomer (one from an address holding nothing always gets in), and when none does.
#include <gtest/gtest.h>

#include <QSet>

#include "line_pace.h"
#include "offer_pool.h"

using pelu::core::LinePace;
using pelu::core::OfferPool;

namespace {

struct Held {
    const char* key;
    const char* peer;
    const char* address;
    size_t entries;
    bool droppable = true;
};

struct PoolCase {
    const char* name;
    std::vector<Held> held; // taken in this order, oldest first
    Held newcomer;
    std::vector<std::string> dropped;
    bool refused;
};

class Pool : public ::testing::TestWithParam<PoolCase> {};

// Four offers, at most 100 entries.
TEST_P(Pool, MakesRoomFromTheHeaviestHolderOnly)
{
    const PoolCase& c = GetParam();
    OfferPool pool({4, 100});
    QSet<QString> fixed;
    for (const Held& h : c.held) {
        const auto taken = pool.take(QLatin1String(h.key), QLatin1String(h.peer), QLatin1String(h.address), h.entries,
                                     [](const QString&) { return true; });
        ASSERT_FALSE(taken.refusal) << h.key << ": " << taken.refusal->toStdString();
        ASSERT_TRUE(taken.dropped.empty()) << h.key;
        if (!h.droppable)
            fixed.insert(QLatin1String(h.key));
    }
    const Held& n = c.newcomer;
    const auto taken = pool.take(QLatin1String(n.key), QLatin1String(n.peer), QLatin1String(n.address), n.entries,
                                 [&](const QString& key) { return !fixed.contains(key); });
    std::vector<std::string> dropped;
    for (const QString& key : taken.dropped)
        dropped.push_back(key.toStdString());
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(taken.refusal.has_value(), c.refused);
    EXPECT_LE(pool.offers(), 4);
    EXPECT_LE(pool.entries(), 100u);

    // What is released, dropped or refused is not held: the same keys can come again.
    for (const QString& key : taken.dropped)
        pool.release(key);
    pool.release(QLatin1String(n.key));
    pool.release(QLatin1String(n.key));
    for (const Held& h : c.held)
        pool.release(QLatin1String(h.key));
    EXPECT_EQ(pool.offers(), 0);
    EXPECT_EQ(pool.entries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , Pool,
    ::testing::Values(
        PoolCase{"room_left", {{"a1", "a", "A", 10}}, {"b1", "b", "B", 10}, {}, false},
        // Fresh identities of one address: all shares equal, nothing churns.
        PoolCase{"one_address_full",
                 {{"a1", "a", "A", 1}, {"b1", "b", "A", 1}, {"c1", "c", "A", 1}, {"d1", "d", "A", 1}},
                 {"e1", "e", "A", 1},
                 {},
                 true},
        PoolCase{"heavier_address_gives_its_oldest",
                 {{"a1", "a", "A", 1}, {"b1", "b", "A", 1}, {"c1", "c", "A", 1}, {"d1", "d", "B", 1}},
                 {"e1", "e", "C", 1},
                 {"a1"},
                 false},
        PoolCase{"equal_addresses_keep_theirs",
                 {{"a1", "a", "A", 1}, {"a2", "a", "A", 1}, {"b1", "b", "B", 1}, {"b2", "b", "B", 1}},
                 {"b3", "b", "B", 1},
                 {},
                 true},
        // Entries count as much as offers: one large offer is the heaviest share.
        PoolCase{
            "large_offer_gives_way", {{"a1", "a", "A", 90}, {"b1", "b", "B", 5}}, {"c1", "c", "C", 20}, {"a1"}, false},
        // An address that holds something already gets no more than the others hold.
        PoolCase{"newcomer_too_large_to_displace",
                 {{"a1", "a", "A", 45}, {"b1", "b", "B", 45}, {"c1", "c", "C", 5}},
                 {"c2", "c", "C", 45},
                 {},
                 true},
        // An address that holds nothing always gets in: equal shares give way oldest first.
        PoolCase{"new_address_beside_equal_shares",
                 {{"a1", "a", "A", 1}, {"b1", "b", "B", 1}, {"c1", "c", "C", 1}, {"d1", "d", "D", 1}},
                 {"e1", "e", "E", 1},
                 {"a1"},
                 false},
        PoolCase{"new_address_takes_from_the_address_holding_most",
                 {{"a1", "a", "A", 10}, {"b1", "b", "B", 20}, {"c1", "c", "C", 30}, {"d1", "d", "D", 5}},
                 {"e1", "e", "E", 30},
                 {"c1"},
                 false},
        PoolCase{"new_address_as_large_as_the_largest",
                 {{"a1", "a", "A", 50}, {"b1", "b", "B", 45}},
                 {"c1", "c", "C", 50},
                 {"a1"},
                 false},
        PoolCase{"new_address_larger_than_any_makes_room_of_several",
                 {{"a1", "a", "A", 25}, {"b1", "b", "B", 25}, {"c1", "c", "C", 25}, {"d1", "d", "D", 25}},
                 {"e1", "e", "E", 60},
                 {"a1", "b1", "c1"},
                 false},
        PoolCase{"offers_under_check_stay",
                 {{"a1", "a", "A", 1, false}, {"a2", "a", "A", 1, false}, {"a3", "a", "A", 1}, {"b1", "b", "B", 1}},
                 {"c1", "c", "C", 1},
                 {"a3"},
                 false},
        PoolCase{"nothing_droppable",
                 {{"a1", "a", "A", 1, false},
                  {"a2", "a", "A", 1, false},
                  {"a3", "a", "A", 1, false},
                  {"b1", "b", "B", 1, false}},
                 {"c1", "c", "C", 1},
                 {},
                 true},
        // One address: the identity holding most gives way to another there.
        PoolCase{"heavier_identity_at_the_same_address",
                 {{"a1", "a", "A", 60}, {"a2", "a", "A", 30}},
                 {"b1", "b", "A", 20},
                 {"a1"},
                 false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LinePace, OneLineASecondPerAddressCountingThoseHeldBack)
{
    LinePace pace;
    int held = -1;
    const QString a = QStringLiteral("10.0.0.1");
    const QString b = QStringLiteral("10.0.0.2");
    EXPECT_TRUE(pace.pass(a, 1000, &held));
    EXPECT_EQ(held, 0);
    EXPECT_FALSE(pace.pass(a, 1500, &held));
    EXPECT_FALSE(pace.pass(a, 1999, &held));
    EXPECT_TRUE(pace.pass(b, 1999, &held));
    EXPECT_TRUE(pace.pass(a, 2000, &held));
    EXPECT_EQ(held, 2);
}

} // namespace
