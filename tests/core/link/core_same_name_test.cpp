// Two devices whose names read alike, as the host is told of them: the device list and the
// clipboard texts name the first the name belongs to as it is, the other with a mark.
#include <gtest/gtest.h>

#include <map>

#include <QTemporaryDir>

#include "common/device_names.h"
#include "core_harness.h"
#include "test_files.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::RawPeer;
using pelu::test::RunningCore;

namespace {

// Runs a core for each case and links two raw peers to it, under names that are equal or differ in
// letter case, spacing or invisible characters. The first peer is seen as connected before the
// second links, so the name is its own unless the host then accepts a folder offer from the
// second. From that the test works out the owner, and checks the expected names in the device list
// and again in the clipboard events.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

struct SameNameCase {
    const char* name;
    std::string first;
    std::string second;
    // The user accepted from the second (only): the name is its own.
    bool secondAccepted;
    // How the other device's name reads in its mark.
    std::string otherReads;
};

class SameName : public ::testing::TestWithParam<SameNameCase> {};

TEST_P(SameName, IsToldOnlyOfTheDeviceItBelongsToAndOtherwiseMarked)
{
    const SameNameCase& c = GetParam();
    QTemporaryDir home;
    RunningCore target(home.path().toStdString(), "Target");
    RawPeer first;
    RawPeer second;
    ASSERT_TRUE(first.link(target.port(), c.first));
    ASSERT_TRUE(target.waitStatus(first.peerId().toStdString(), CONNECTION_STATUS_CONNECTED));
    ASSERT_TRUE(second.link(target.port(), c.second));
    ASSERT_TRUE(target.waitStatus(second.peerId().toStdString(), CONNECTION_STATUS_CONNECTED));
    if (c.secondAccepted) {
        // Counted before the offer goes out, so that the wait skips older events and cannot miss
        // one that comes at once.
        const size_t from = target.host.eventCount();
        second.sendFrame(pelu::test::folderOffer(1));
        const auto offer = target.host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 30s, from);
        ASSERT_TRUE(offer);
        const uint64_t id = offer->newreceivedrecord().transferid();
        ASSERT_EQ(target.code(target.call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); })),
                  core2host::OK);
    }
    RawPeer& owner = c.secondAccepted ? second : first;
    RawPeer& other = c.secondAccepted ? first : second;
    const std::string ownerId = owner.peerId().toStdString();
    const std::string otherId = other.peerId().toStdString();
    // The owner is expected under whatever peerDeviceName makes of the name it sent; the other's
    // reading is spelled out in the case.
    const std::string ownerName = pelu::peerDeviceName(c.secondAccepted ? c.second : c.first).toStdString();
    // The mark is the start of the other peer's own id: with an id that begins 7c1e, "ALICE'S
    // PHONE" is listed as "ALICE'S PHONE (7c1e)".
    const std::string marked = c.otherReads + " (" + otherId.substr(0, 4) + ")";

    for (bool visibleOnly : {true, false}) {
        auto nameOf = [&](const std::string& id) {
            const auto device = target.device(id, visibleOnly);
            return device ? device->devicename() : "(not listed)";
        };
        EXPECT_EQ(nameOf(ownerId), ownerName) << visibleOnly;
        EXPECT_EQ(nameOf(otherId), marked) << visibleOnly;
    }

    // Each sends a text: the same names come with them.
    const size_t from = target.host.eventCount();
    // Both texts carry message id 1, so they must be told apart by their sender. The second goes
    // out once the first is acknowledged.
    for (RawPeer* peer : {&first, &second}) {
        pelu_wire::Frame clip;
        clip.mutable_clipboardtext()->set_messageid(1);
        clip.mutable_clipboardtext()->set_text("text");
        peer->sendFrame(clip);
        ASSERT_TRUE(peer->waitFrame([](const auto& f) { return f.has_clipboardack(); }, 30000));
    }
    const auto isClip = [](const core2host::Event& e) { return e.has_clipboardtextreceived(); };
    // An acknowledgement reaches the peer, not the host, so the host's two events are waited for
    // separately.
    ASSERT_TRUE(target.host.waitEvents(isClip, 2, 30s, from));
    // Keyed by device id, so the order of the events does not matter. A device without an event
    // reads as an empty name and fails the comparison.
    std::map<std::string, std::string> named;
    const auto events = target.host.events();
    for (size_t i = from; i < events.size(); ++i)
        if (isClip(events[i]))
            named[events[i].clipboardtextreceived().sourcedeviceid()] =
                events[i].clipboardtextreceived().sourcedevicename();
    EXPECT_EQ(named[ownerId], ownerName);
    EXPECT_EQ(named[otherId], marked);
}

// The "seen first" cases leave the name with the first peer, the "accepted first" ones move it to
// the second. The escapes are a no-break space, a zero-width space, a variation selector, a Hangul
// filler and a combining grapheme joiner; the mark is expected to show the name without them.
INSTANTIATE_TEST_SUITE_P(
    , SameName,
    ::testing::Values(SameNameCase{"exact_seen_first", "Alice's phone", "Alice's phone", false, "Alice's phone"},
                      SameNameCase{"case_seen_first", "Alice's phone", "ALICE'S PHONE", false, "ALICE'S PHONE"},
                      SameNameCase{"invisible_seen_first", "Alice's phone", "Alice's\u00a0pho\u200bne\ufe0f ", false,
                                   "Alice's phone"},
                      SameNameCase{"exact_accepted_first", "Alice's phone", "Alice's phone", true, "Alice's phone"},
                      SameNameCase{"case_accepted_first", "alice's phone", "Alice's Phone", true, "alice's phone"},
                      SameNameCase{"invisible_accepted_first", "\u3164Alice's  phone\u034f", "Alice's phone", true,
                                   "Alice's phone"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
