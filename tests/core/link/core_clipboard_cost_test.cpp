// What clipboard messages cost a core before its inbox paces them: the device table is read for
// the texts passed on to the host, not for every message, however many devices are known; and
// the lines they cause are paced by the address they come from, whatever identities send them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "core_harness.h"
#include "core_log_file.h"
#include "device_table_reads.h"
#include "test_files.h"

using namespace std::chrono_literals;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::RunningCore;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// Devices stored as if met before, each with a transfer accepted (so none is forgotten).
void storeDevices(const QString& home, int count)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home + QStringLiteral("/db/pelucore.db")).toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    std::string sql = "BEGIN;";
    for (int i = 0; i < count; ++i) {
        const std::string id = "known-" + std::to_string(i);
        sql += "INSERT INTO devices(device_id, device_name) VALUES('" + id + "', 'Laptop " + std::to_string(i % 50) +
            "');";
        sql += "INSERT INTO transfers(direction, peer_id, status, created_ms, item_context) VALUES(1, '" + id + "', " +
            std::to_string(core2host_entity::TRANSFER_STATUS_COMPLETED) + ", 1, x'');";
    }
    sql += "COMMIT;";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

pelu_wire::Frame clipFrame(uint64_t id, const std::string& text)
{
    pelu_wire::Frame frame;
    frame.mutable_clipboardtext()->set_messageid(id);
    frame.mutable_clipboardtext()->set_text(text);
    return frame;
}

// Until the peer's text `id` is acknowledged.
bool acked(RawPeer& peer, uint64_t id)
{
    return peer
        .waitFrame(
            [id](const pelu_wire::Frame& f) { return f.has_clipboardack() && f.clipboardack().messageid() == id; },
            30000)
        .has_value();
}

size_t linesWith(const std::string& log, const std::string& what)
{
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(ClipboardCost, TheDeviceTableIsReadForTextsPassedOnNotForEachMessage)
{
    constexpr int kKnown = 2000;
    constexpr int kMessages = 300;
    QTemporaryDir home;
    RunningCore core(home.path().toStdString(), "receiver");
    storeDevices(home.path(), kKnown);
    ASSERT_GE(core.devices(false).size(), size_t(kKnown));
    RawPeer peer;
    ASSERT_TRUE(peer.link(core.port()));

    const size_t from = core.host.eventCount();
    const uint64_t readsBefore = pelu::test::deviceTableReads();
    for (int n = 1; n <= kMessages; ++n)
        peer.sendFrame(clipFrame(uint64_t(n), "text " + std::to_string(n)));
    ASSERT_TRUE(acked(peer, kMessages));
    // The newest goes on last, once the peer's pace lets it.
    const std::string last = "text " + std::to_string(kMessages);
    ASSERT_TRUE(core.host.waitEvent(
        [&](const core2host::Event& e) {
            return e.has_clipboardtextreceived() && e.clipboardtextreceived().text() == last;
        },
        30s, from));
    const uint64_t reads = pelu::test::deviceTableReads() - readsBefore;
    size_t passed = 0;
    const auto events = core.host.events();
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].has_clipboardtextreceived()) {
            ++passed;
            EXPECT_EQ(events[i].clipboardtextreceived().sourcedevicename(), "raw-peer");
        }
    EXPECT_LT(passed, size_t(kMessages));
    EXPECT_LE(reads, passed + 1) << "reads of the device table for " << kMessages << " messages";
}

// Fresh identities from one address each send an empty text (refused) and two texts (the first
// gives way to the second): each kind of line goes out at most once a second for the address.
TEST(ClipboardCost, LinesOfFreshIdentitiesArePacedByTheirAddress)
{
    constexpr int kIdentities = 40;
    QTemporaryDir home;
    RunningCore core(home.path().toStdString(), "receiver");
    const uint16_t port = core.port();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < kIdentities; ++i) {
        auto peer = std::make_unique<RawPeer>();
        ASSERT_TRUE(peer->link(port)) << "identity " << i;
        peer->sendFrame(clipFrame(1, {}));
        peer->sendFrame(clipFrame(2, "first of " + std::to_string(i)));
        peer->sendFrame(clipFrame(3, "second of " + std::to_string(i)));
        ASSERT_TRUE(acked(*peer, 3)) << "identity " << i;
        peers.push_back(std::move(peer));
    }
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    const std::string log = pelu::test::readCoreLog(home.path());
    const size_t refused = linesWith(log, "refused: 0 bytes");
    const size_t dropped = linesWith(log, ") is not shown: ");
    EXPECT_GE(refused, 1u);
    EXPECT_GE(dropped, 1u);
    EXPECT_LE(refused, size_t(seconds + 1)) << "in " << seconds << " s";
    EXPECT_LE(dropped, size_t(seconds + 1)) << "in " << seconds << " s";
}

} // namespace
