/*
 * Checks when a broadcast stream hands its values to listeners and what ends a subscription. add()
 * puts a value in Qt's event queue, drain() has that queue delivered, and the recorders write what
 * they got into seen_, so a test compares one list for both content and order. Whatever a test
 * cancels, moves or destroys between add() and drain() acts on values already on their way.
 */
#include "foundation/broadcast_stream.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelu {
namespace {

class BroadcastStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Posted events need an application object, which is made here unless the test program
        // already has one. It keeps a reference to argc and uses argv later, so these are static
        // like the application itself.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "foundation_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
    static void drain() { QCoreApplication::sendPostedEvents(); }

    BroadcastStream<int> stream_;
    std::vector<std::string> seen_;
    auto record(const std::string& who)
    {
        return [this, who](const int& v) { seen_.push_back(who + std::to_string(v)); };
    }
};

TEST_F(BroadcastStreamTest, DeliversLaterInSubscriptionOrder)
{
    Subscription a = stream_.subscribe(record("a"));
    Subscription b = stream_.subscribe(record("b"));
    stream_.add(1);
    stream_.add(2);
    EXPECT_TRUE(seen_.empty()) << "delivered inside add()";
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

TEST_F(BroadcastStreamTest, CancelStopsValuesAlreadyQueued)
{
    Subscription a = stream_.subscribe(record("a"));
    Subscription b = stream_.subscribe(record("b"));
    stream_.add(1);
    b.cancel();
    EXPECT_FALSE(b.isActive());
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"a1"}));
}

TEST_F(BroadcastStreamTest, DestroyedSubscriptionCancelsAndMovedOneStaysActive)
{
    Subscription kept;
    {
        Subscription moved = stream_.subscribe(record("kept"));
        Subscription dropped = stream_.subscribe(record("dropped"));
        // The move leaves moved with nothing to cancel when the block ends, while dropped cancels
        // its listener there with 1 still queued, so kept1 alone arrives.
        kept = std::move(moved);
        stream_.add(1);
    }
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"kept1"}));
    EXPECT_TRUE(stream_.hasListener());
    kept.cancel();
    EXPECT_FALSE(stream_.hasListener());
}

TEST_F(BroadcastStreamTest, ListenerCancellingALaterOneDuringDeliveryStopsIt)
{
    // Declared before first, whose listener refers to it, and filled after it so that it comes
    // later in the delivery order.
    Subscription second;
    Subscription first = stream_.subscribe([&](const int& v) {
        seen_.push_back("first" + std::to_string(v));
        second.cancel();
    });
    second = stream_.subscribe(record("second"));
    stream_.add(1);
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"first1"}));
}

TEST_F(BroadcastStreamTest, ValuesWithoutListenersAreLostAndLateSubscribersMissEarlierValues)
{
    stream_.add(1);
    Subscription early = stream_.subscribe(record("early"));
    stream_.add(2);
    // Joins after 2 was queued but before it is delivered, and still gets nothing until 3: who may
    // receive a value is settled at add().
    Subscription late = stream_.subscribe(record("late"));
    drain();
    stream_.add(3);
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"early2", "early3", "late3"}));
}

TEST_F(BroadcastStreamTest, ThrowingListenerDoesNotStopTheOthers)
{
    Subscription a = stream_.subscribe(record("a"));
    Subscription bad = stream_.subscribe([](const int&) { throw std::runtime_error("boom"); });
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through.
    Subscription worse = stream_.subscribe([](const int&) { throw 42; });
    Subscription c = stream_.subscribe(record("c"));
    stream_.add(1);
    stream_.add(2);
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"a1", "c1", "a2", "c2"}));
}

TEST_F(BroadcastStreamTest, StreamDestroyedWithQueuedValuesDeliversNothing)
{
    auto stream = std::make_unique<BroadcastStream<std::string>>();
    int calls = 0;
    Subscription sub = stream->subscribe([&](const std::string&) { ++calls; });
    stream->add("queued");
    stream.reset();
    drain();
    EXPECT_EQ(calls, 0);
    sub.cancel(); // cancelling after the stream is gone is harmless
}

TEST_F(BroadcastStreamTest, ListenerMayDestroyItsOwnSubscription)
{
    auto own = std::make_unique<Subscription>();
    *own = stream_.subscribe([&](const int& v) {
        seen_.push_back("own" + std::to_string(v));
        // Destroys the subscription while its own listener runs. The queued 2 then reaches other
        // alone.
        own.reset();
    });
    Subscription other = stream_.subscribe(record("other"));
    stream_.add(1);
    stream_.add(2);
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"own1", "other1", "other2"}));
}

} // namespace
} // namespace pelu
