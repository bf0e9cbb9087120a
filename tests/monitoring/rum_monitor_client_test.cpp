// The facade built with a report identifier and a collector on a fixed loopback port (this
// test runs in a network namespace of its own), its client on a clock of the test's own. The
// facade's state lives for the process, so the tests run in order on one client.
#include <gtest/gtest.h>
#include <set>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "capture_stdout.h"
#include "collector_client.h"
#include "foundation/persisted_state_store.h"
#include "monitoring/rum_monitor.h"
#include "monitoring/transfer_rum_reporter.h"

using namespace pelu;
using pelu::test::FakeCollector;

namespace {

FakeCollector& collector()
{
    static FakeCollector* made = [] {
        auto* c = new FakeCollector();
        if (!c->listen(PELU_TEST_COLLECTOR_PORT))
            return c;
        QFile ca(QStringLiteral(PELU_TEST_COLLECTOR_CA_FILE));
        if (ca.open(QIODevice::WriteOnly))
            ca.write(c->certificate().toPem());
        return c;
    }();
    return *made;
}

// Every report item that reached the collector, with its level, in the order of the posts.
struct Item {
    halvo::Json json;
    std::string level;
};

QList<Item> items()
{
    QList<Item> found;
    for (const auto& post : collector().requestsTo(QStringLiteral("/collect"))) {
        const halvo::Json body = halvo::Json::parse(post.body.toStdString());
        for (std::size_t i = 0; i < body["msg"].size(); ++i) {
            found.append({halvo::Json::parse(body["msg"][i].get<std::string>()), body["level"][i].get<std::string>()});
        }
    }
    return found;
}

std::optional<Item> itemOf(const std::string& event)
{
    for (const Item& item : items()) {
        if (item.json["event"] == event)
            return item;
    }
    return std::nullopt;
}

// The client's clock, for the whole run.
test::ManualTimerSource& clock()
{
    static test::ManualTimerSource timers;
    return timers;
}

test::ClientRequests& requests()
{
    static auto* counted = new test::ClientRequests(*RumMonitor::client());
    return *counted;
}

// Waits until the queue is drained and every request of the client has ended; once `seen` does
// not hold then, moves the clock on by a second (the throttle's quiet time) and waits again, for
// at most a minute of that clock.
bool reaches(const std::function<bool()>& seen)
{
    for (int second = 0; second <= 60; ++second) {
        if (!test::pumpUntil([] { return RumMonitor::queuedCount() == 0; }) || !requests().idle())
            return false;
        if (seen())
            return true;
        clock().advance(1000);
    }
    return false;
}

bool waitForItem(const std::string& event)
{
    return reaches([&] { return itemOf(event).has_value(); });
}

template <typename T> void finish(QCoro::Task<T>&& task)
{
    bool done = false;
    task.then([&] { done = true; });
    test::pumpUntil([&] { return done; });
}

TEST(RumMonitorWithClient, InitCreatesOneClient)
{
    ASSERT_TRUE(collector().port() == PELU_TEST_COLLECTOR_PORT);
    static QTemporaryDir state;
    PersistedStateStore::setStorage(PersistedStateStore::open(state.path()));
    EXPECT_EQ(RumConfig::rumReportId(), QStringLiteral("pelutestreport0001"));
    RumMonitor::setTimerSourceForTesting(&clock());
    const QString printed = test::captureStdout([] {
        finish(RumMonitor::init());
        finish(RumMonitor::init());
    });
    ASSERT_TRUE(RumMonitor::hasClient());
    EXPECT_TRUE(printed.startsWith(QStringLiteral("[RumMonitor] RUM 初始化完成, version=")));
    EXPECT_TRUE(printed.endsWith(QStringLiteral(", region=china\n")));
    EXPECT_EQ(printed.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(reaches([] { return !collector().requestsTo(QStringLiteral("/collect/pv")).isEmpty(); }));
}

TEST(RumMonitorWithClient, ReportsBeforeTheDeviceContextHaveNoDeviceKey)
{
    RumMonitor::reportLog(QString()); // dropped
    RumMonitor::reportLog(QStringLiteral("early"));
    ASSERT_TRUE(waitForItem("early"));
    const Item early = *itemOf("early");
    EXPECT_FALSE(early.json.contains("device"));
    EXPECT_EQ(early.json["data"], halvo::Json::object());
    EXPECT_EQ(early.level, "2");
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}$)"))
                    .match(QString::fromStdString(early.json["timestamp"].get<std::string>()))
                    .hasMatch());
    std::vector<std::string> keys;
    for (const auto& [key, value] : early.json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "timestamp", "data"}));
    for (const Item& item : items())
        EXPECT_NE(item.json["event"], "");
}

TEST(RumMonitorWithClient, DeviceContextIsBoundAndCarriedByLaterReports)
{
    const QString printed = test::captureStdout([] { finish(RumMonitor::setDeviceContext(QString())); });
    const RumDeviceContext context = RumDeviceContext::current();
    EXPECT_EQ(printed, QStringLiteral("[RumMonitor] 设备上下文已绑定: ") + context.toString() + QLatin1Char('\n'));
    EXPECT_EQ(context.platform, QStringLiteral("linux"));
    EXPECT_EQ(RumMonitor::client()->bean().uin, QString()); // an empty id keeps the previous uin

    finish(RumMonitor::setDeviceContext(QStringLiteral("device-42")));
    RumMonitor::reportLog(QStringLiteral("app_open"));
    RumMonitor::reportErrorLog(QStringLiteral("clipboard_sync"),
                               {{QStringLiteral("side"), QStringLiteral("send")},
                                {QStringLiteral("ok"), false},
                                {QStringLiteral("chars"), 12}});
    RumMonitor::reportError(QStringLiteral("std::runtime_error"), QStringLiteral("boom"));
    ASSERT_TRUE(waitForItem("unhandled_error"));
    const Item open = *itemOf("app_open");
    EXPECT_EQ(open.json["device"], context.toJson());
    EXPECT_EQ(open.json["data"], halvo::Json::object());
    const Item sync = *itemOf("clipboard_sync");
    EXPECT_EQ(sync.level, "2048");
    EXPECT_EQ(sync.json["data"], (halvo::Json{{"side", "send"}, {"ok", false}, {"chars", 12}})); // the caller's order
    const Item error = *itemOf("unhandled_error");
    EXPECT_EQ(error.level, "2048");
    EXPECT_EQ(error.json["data"],
              (halvo::Json{{"error_type", "std::runtime_error"}, {"message", "boom"}, {"stack", ""}}));
    // The post that carried them has the device id and dimensions in its query.
    const auto posts = collector().requestsTo(QStringLiteral("/collect"));
    EXPECT_EQ(posts.last().queryValue(QStringLiteral("uin")), QStringLiteral("device-42"));
    EXPECT_EQ(posts.last().queryValue(QStringLiteral("ext1")), QStringLiteral("linux"));
    EXPECT_EQ(posts.last().queryValue(QStringLiteral("ext2")), QStringLiteral("unknown"));
    EXPECT_EQ(posts.last().queryValue(QStringLiteral("ext3")), QStringLiteral("unknown"));
}

// The data keys reach the collector in the order the callers build them, an added key after them.
TEST(RumMonitorWithClient, DataKeysKeepTheCallersOrder)
{
    RumMonitor::reportLog(
        QStringLiteral("ordered"),
        {{QStringLiteral("zeta"), 1}, {QStringLiteral("alpha"), 2}, {QStringLiteral("mid"), QStringLiteral("x")}});
    core2host_entity::SendRecord record;
    record.set_transferid(9001);
    record.set_status(core2host_entity::TRANSFER_STATUS_FAILED);
    record.mutable_failedcontext()->set_transferfailedreason(core2host_entity::TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
    TransferRumReporter::onSendRecord(record);
    ASSERT_TRUE(waitForItem("transfer_fail"));
    ASSERT_TRUE(waitForItem("ordered"));
    const auto keysOf = [](const halvo::Json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items())
            keys.push_back(key);
        return keys;
    };
    EXPECT_EQ(keysOf(itemOf("ordered")->json["data"]), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    const halvo::Json fail = itemOf("transfer_fail")->json["data"];
    EXPECT_EQ(keysOf(fail),
              (std::vector<std::string>{"side", "files", "bytes", "dirs", "img", "vid", "file", "reason"}));
    EXPECT_EQ(fail["reason"], "write_file_error");
}

TEST(RumMonitorWithClient, AtMost200ReportsWait)
{
    const qsizetype before = items().size();
    for (int i = 0; i < 250; ++i)
        RumMonitor::reportLog(QStringLiteral("burst"), {{QStringLiteral("i"), i}});
    EXPECT_EQ(RumMonitor::queuedCount(), RumMonitor::kQueueLimit);
    ASSERT_TRUE(test::pumpUntil([] { return RumMonitor::queuedCount() < RumMonitor::kQueueLimit; }));
    RumMonitor::reportLog(QStringLiteral("after_burst"));
    ASSERT_TRUE(waitForItem("after_burst"));
    ASSERT_TRUE(reaches([&] { return items().size() >= before + 201; }));
    // Past the throttle's quiet second: whatever it still held has gone out.
    clock().advance(2000);
    ASSERT_TRUE(reaches([] { return true; }));
    const QList<Item> all = items();
    // Posts may arrive in any order: the first 200 stayed (each once), the later ones were dropped.
    int burst = 0;
    std::set<int> kept;
    for (const Item& item : all.mid(before)) {
        if (item.json["event"] != "burst")
            continue;
        ++burst;
        kept.insert(item.json["data"]["i"].get<int>());
    }
    EXPECT_EQ(burst, 200);
    EXPECT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.empty() ? -1 : *kept.rbegin(), 199);
    EXPECT_EQ(all.size(), before + 201);
}

} // namespace
