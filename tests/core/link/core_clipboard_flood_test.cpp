// Clipboard texts from strangers that flood a core: what waits for the host, in what order it
// goes on, and a flood from one and from many identities beside an honest device's offer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include "case_name.h"
#include "clipboard_inbox.h"
#include "test_files.h"
#include "transfer_pair.h"

using namespace std::chrono_literals;
using pelu::core::ClipboardInbox;
using pelu::core::ClipboardPace;
using pelu::test::pollUntil;
using pelu::test::RawPeer;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// Runs the test thread's event loop until done() holds (or a generous deadline passes).
template <typename F> bool pumpUntil(F done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Inbox {
    explicit Inbox(ClipboardPace pace)
        : inbox(
              [this](const ClipboardInbox::Text& t) {
                  passed.push_back(t.peerId + ':' + QString::fromStdString(t.text));
              },
              pace)
    {
    }
    void take(const char* peer, const std::string& text) { inbox.take({QString::fromLatin1(peer), {}, text}); }
    QStringList passed;
    ClipboardInbox inbox;
};

TEST(ClipboardInbox, KeepsEachPeersNewestWithinTheBoundsInAll)
{
    // The first text goes on at once; nothing else for a minute.
    Inbox box(ClipboardPace{3, 10, 0, 60000, 1 << 30});
    box.take("a", "a1");
    EXPECT_EQ(box.passed, QStringList{"a:a1"});
    box.take("a", "a2");
    box.take("a", "a3");
    EXPECT_EQ(box.inbox.kept(), 1);
    box.take("b", "b1");
    box.take("c", "c1");
    box.take("d", "d1");
    // Three at most: the oldest gave way.
    EXPECT_EQ(box.inbox.kept(), 3);
    EXPECT_EQ(box.inbox.keptBytes(), 6);
    // Ten bytes at most: everything older gives way to a text that needs them all.
    box.take("e", std::string(10, 'e'));
    EXPECT_EQ(box.inbox.kept(), 1);
    EXPECT_EQ(box.inbox.keptBytes(), 10);
}

TEST(ClipboardInbox, PassesTextsOnInTheOrderTheyCameAtItsPace)
{
    // A peer's second text waits for the peer's gap, and a later one of another peer behind it.
    Inbox box(ClipboardPace{8, 1 << 20, 300, 1, 1 << 30});
    QElapsedTimer clock;
    clock.start();
    box.take("a", "a1");
    box.take("a", "a2");
    box.take("b", "b1");
    ASSERT_TRUE(pumpUntil([&] { return box.passed.size() == 3; }));
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_EQ(box.passed, (QStringList{"a:a1", "a:a2", "b:b1"}));
    EXPECT_EQ(box.inbox.kept(), 0);
    EXPECT_EQ(box.inbox.keptBytes(), 0);
}

struct FloodCase {
    const char* name;
    int identities;
    int bytes;
    int perSecond; // in all
    int seconds;
};

class ClipboardFlood : public pelu::test::TransferPair, public ::testing::WithParamInterface<FloodCase> {};

std::string floodText(long n, int bytes)
{
    std::string text = "clip-" + std::to_string(n) + ":";
    text.resize(size_t(bytes), 'x');
    return text;
}

bool isClip(const core2host::Event& e)
{
    return e.has_clipboardtextreceived();
}

// Strangers link and send texts for a while; meanwhile the honest sender offers a file. The
// host gets little of the flood, the newest text last, and the offer at once.
TEST_P(ClipboardFlood, KeepsLittleShowsTheNewestAndLetsAnOfferThrough)
{
    const FloodCase& c = GetParam();
    const QString file = source.filePath(QStringLiteral("honest.bin"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1 << 20, 'h'));
    }
    const uint16_t port = b->port();
    const size_t from = b->host.eventCount();
    std::atomic<long> sent{0};
    std::atomic<bool> done{false};
    std::atomic<bool> linked{true};
    std::string last;
    const long total = long(c.perSecond) * c.seconds;
    std::thread flood([&] {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < c.identities; ++i) {
            peers.push_back(std::make_unique<RawPeer>());
            if (!peers.back()->link(port))
                linked = false;
        }
        std::vector<uint64_t> lastOf(peers.size(), 0);
        std::vector<uint64_t> acked(peers.size(), 0);
        auto note = [&](size_t i, const std::vector<pelu_wire::Frame>& frames) {
            for (const auto& f : frames)
                if (f.has_clipboardack())
                    acked[i] = std::max(acked[i], f.clipboardack().messageid());
        };
        const auto start = std::chrono::steady_clock::now();
        for (long n = 1; n <= total; ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 * (n - 1) / c.perSecond));
            pelu_wire::Frame frame;
            frame.mutable_clipboardtext()->set_messageid(uint64_t(n));
            frame.mutable_clipboardtext()->set_text(floodText(n, c.bytes));
            const size_t i = size_t(n) % peers.size();
            peers[i]->sendFrame(frame);
            note(i, peers[i]->takeFrames());
            lastOf[i] = uint64_t(n);
            ++sent;
        }
        // Every text taken in (each peer's last one acknowledged) before the one sent last.
        for (size_t i = 0; i < peers.size(); ++i) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (acked[i] < lastOf[i] && std::chrono::steady_clock::now() < deadline)
                note(i, peers[i]->readFrames(200));
            if (acked[i] < lastOf[i])
                linked = false;
        }
        last = floodText(total + 1, c.bytes);
        pelu_wire::Frame frame;
        frame.mutable_clipboardtext()->set_messageid(uint64_t(total + 1));
        frame.mutable_clipboardtext()->set_text(last);
        peers.front()->sendFrame(frame);
        if (!peers.front()->waitFrame([&](const auto& f) { return f.has_clipboardack(); }, 30000))
            linked = false;
        done = true;
    });

    // A third into the flood, the honest device offers a file: the offer is there while the
    // flood goes on, and can be accepted.
    ASSERT_TRUE(pollUntil([&] { return sent >= total / 3 || done; }, 60s));
    const auto r = send({file});
    ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
    const uint64_t id = offered(from);
    EXPECT_LT(sent.load(), total) << "the offer came once the flood was over";
    ASSERT_NE(id, 0u);
    EXPECT_EQ(accept(id), core2host::OK);
    EXPECT_TRUE(waitStatus(*b, false, id, core2host_entity::TRANSFER_STATUS_COMPLETED, 60s));

    flood.join();
    ASSERT_TRUE(linked) << "a flooding peer did not link or was not answered";
    // The newest text is the last that reaches the host.
    EXPECT_TRUE(pollUntil(
        [&] {
            const auto events = b->host.events();
            for (size_t i = events.size(); i-- > from;)
                if (isClip(events[i]))
                    return events[i].clipboardtextreceived().text() == last;
            return false;
        },
        15s));
    // The rest waited in a few texts and reached the host at its pace: four a second and
    // 512 KiB a second at most, the flood's time and the last texts' drain.
    const auto events = b->host.events();
    long texts = 0;
    qint64 bytes = 0;
    for (size_t i = from; i < events.size(); ++i)
        if (isClip(events[i])) {
            ++texts;
            bytes += qint64(events[i].clipboardtextreceived().text().size());
        }
    const long passedSeconds = c.seconds + 15;
    EXPECT_LE(texts, 4 * passedSeconds) << "of " << total + 1;
    EXPECT_LE(bytes, qint64(passedSeconds) << 19) << "of " << qint64(total + 1) * c.bytes;
}

INSTANTIATE_TEST_SUITE_P(, ClipboardFlood,
                         ::testing::Values(FloodCase{"one_identity_100_KiB_100_a_second", 1, 100 << 10, 100, 10},
                                           FloodCase{"twenty_identities_1_MiB", 20, 1 << 20, 20, 10}),
                         pelu::test::CaseName());

} // namespace
