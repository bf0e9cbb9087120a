// The database's one write rule, over a file system that fails on call: a write is tried again
// when the database was busy and then goes in with its values, never after another error, and a
// statement whose bind failed never runs. What the transfer store cannot write of a transfer's
// state it owes: reads show it, and it is written once the database takes writes again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QTemporaryDir>

#include <sqlite3.h>

#include "case_name.h"
#include "database.h"
#include "device_store.h"
#include "refusing_vfs.h"
#include "transfer_store.h"

using namespace pelu::core;
using namespace core2host_entity;

namespace {

class StoreWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(db.open(path(), &error)) << error.toStdString();
        // Busy answers at once: the rule tries again, not SQLite's own wait.
        ASSERT_TRUE(db.exec("PRAGMA busy_timeout=0"));
    }

    void TearDown() override
    {
        vfs.allowWrites();
        vfs.busyWriteLocks(0);
    }

    QString path() const { return home.filePath("t.db"); }

    // The first column of the first row another connection reads from the file ("-" for none).
    std::string fromFile(const std::string& sql) const
    {
        sqlite3* other = nullptr;
        std::string out = "-";
        if (sqlite3_open_v2(path().toUtf8().constData(), &other, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(other, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "NULL";
            sqlite3_finalize(st);
        }
        sqlite3_close(other);
        return out;
    }

    uint64_t addReceived()
    {
        TransferRow row;
        row.direction = Direction::Receive;
        row.peerId = QStringLiteral("peer");
        row.status = TRANSFER_STATUS_TRANSFERRING;
        return store.insert(row, Manifest{});
    }

    pelu::test::RefusingVfs& vfs = pelu::test::RefusingVfs::install();
    QTemporaryDir home;
    Database db;
    TransferStore store{&db};
    DeviceStore devices{&db};
};

// A bind that fails (here: a parameter the statement does not have) keeps the statement from
// running, also when it is run again with the same parameters; new ones let it run.
TEST_F(StoreWrites, AFailedBindStaysFailedWhenTheStatementRunsAgain)
{
    ASSERT_TRUE(db.exec("CREATE TABLE scratch(a TEXT, b INTEGER)"));
    Statement st = db.prepare("INSERT INTO scratch(a, b) VALUES(?1, ?2)");
    st.bind(1, QStringLiteral("x")).bind(3, int64_t(7));
    EXPECT_FALSE(st.run());
    st.rewind();
    EXPECT_FALSE(st.run());
    EXPECT_FALSE(st.ok());
    EXPECT_NE(db.lastError().indexOf(QLatin1String("out of range")), -1) << db.lastError().toStdString();
    EXPECT_EQ(fromFile("SELECT count(*) FROM scratch"), "0");

    st.reset();
    st.bind(1, QStringLiteral("y")).bind(2, int64_t(8));
    EXPECT_TRUE(st.run());
    EXPECT_EQ(fromFile("SELECT a || b FROM scratch"), "y8");
}

enum class Fault { BusyOnce, IoErrorOnce };

struct Stores {
    Database& db;
    TransferStore& transfers;
    DeviceStore& devices;
};

struct WriteCase {
    const char* name;
    // Writes to transfer `id`; true when it says the write is stored.
    std::function<bool(Stores&, uint64_t id)> write;
    // What the file holds of it, and once it is written.
    std::string query;
    std::string written;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo(Fault fault, std::ostream* os)
{
    *os << (fault == Fault::BusyOnce ? "busy once" : "I/O error once");
}

class WriteRule : public StoreWrites, public ::testing::WithParamInterface<std::tuple<Fault, WriteCase>> {};

// Busy once: the write goes in on its second try, with its values. An I/O error once: it is not
// tried again (a second try would pass), and the file holds nothing of it.
TEST_P(WriteRule, TriesAgainOnlyWhatCanPass)
{
    const auto& [fault, c] = GetParam();
    const uint64_t id = addReceived();
    ASSERT_NE(id, 0u);
    const std::string before = fromFile(c.query);
    ASSERT_NE(before, c.written);
    if (fault == Fault::BusyOnce)
        vfs.busyWriteLocks(1);
    else
        vfs.refuseWritesUnder(home.path().toStdString(), 1);
    const int refusedBefore = vfs.refusedWrites();
    Stores stores{db, store, devices};

    const bool stored = c.write(stores, id);

    if (fault == Fault::BusyOnce) {
        EXPECT_TRUE(stored);
        EXPECT_EQ(fromFile(c.query), c.written);
        return;
    }
    EXPECT_FALSE(stored);
    EXPECT_EQ(vfs.refusedWrites(), refusedBefore + 1);
    EXPECT_EQ(fromFile(c.query), before);
    EXPECT_NE(db.lastError().indexOf(QLatin1String("Input/output error")), -1) << db.lastError().toStdString();
}

const WriteCase kWrites[] = {
    {"insert",
     [](Stores& s, uint64_t) {
         TransferRow row;
         row.direction = Direction::Send;
         row.peerId = QStringLiteral("second");
         return s.transfers.insert(row, Manifest{}) != 0;
     },
     "SELECT count(*) FROM transfers WHERE peer_id = 'second'", "1"},
    {"state",
     [](Stores& s, uint64_t id) {
         return s.transfers.setState(id, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL, QStringLiteral("me"),
                                     42);
     },
     "SELECT status || ' ' || reason || ' ' || paused_by || ' ' || transferred FROM transfers",
     std::to_string(TRANSFER_STATUS_PAUSED) + " " + std::to_string(TRANSFER_PAUSED_REASON_MANUAL) + " me 42"},
    {"plan", [](Stores& s, uint64_t id) { return s.transfers.savePlan(id, QStringLiteral("/down"), {}, {}); },
     "SELECT download_dir FROM transfers", "/down"},
    {"setting", [](Stores& s, uint64_t) { return s.db.setSetting(QStringLiteral("k"), QStringLiteral("v")); },
     "SELECT value FROM settings WHERE key = 'k'", "v"},
    {"device",
     [](Stores& s, uint64_t) {
         return s.devices.upsert(QStringLiteral("dev"), QStringLiteral("Box"), 1, QStringLiteral("1.0")) ==
             DeviceStore::Change::New;
     },
     "SELECT device_name FROM devices", "Box"},
};

INSTANTIATE_TEST_SUITE_P(, WriteRule,
                         ::testing::Combine(::testing::Values(Fault::BusyOnce, Fault::IoErrorOnce),
                                            ::testing::ValuesIn(kWrites)),
                         [](const auto& test) {
                             return std::string(std::get<1>(test.param).name) +
                                 (std::get<0>(test.param) == Fault::BusyOnce ? "_busy" : "_io_error");
                         });

// A state the database refuses is owed: reads show it, the file does not hold it, a later write
// of the same transfer goes after it, and writeOwed() stores it once the database takes writes.
TEST_F(StoreWrites, AStateTheDatabaseRefusesIsOwedUntilItTakesWrites)
{
    const uint64_t id = addReceived();
    ASSERT_NE(id, 0u);
    vfs.refuseWritesUnder(home.path().toStdString());
    int owing = 0;
    store.setOwingHandler([&] { ++owing; });
    store.queueFileDone(id, 1, QStringLiteral("/down/a"));

    EXPECT_FALSE(store.setState(id, TRANSFER_STATUS_COMPLETED, 0, {}, 10));
    EXPECT_FALSE(store.clearPartPaths(id));
    EXPECT_EQ(owing, 1);
    EXPECT_TRUE(store.owes());
    EXPECT_EQ(store.find(id)->status, TRANSFER_STATUS_COMPLETED);
    EXPECT_EQ(store.find(id)->transferred, 10u);
    bool more = false;
    EXPECT_EQ(store.page(Direction::Receive, 0, 10, &more).at(0).status, TRANSFER_STATUS_COMPLETED);
    EXPECT_EQ(fromFile("SELECT status FROM transfers"), std::to_string(TRANSFER_STATUS_TRANSFERRING));
    EXPECT_FALSE(store.writeOwed());

    vfs.allowWrites();
    EXPECT_TRUE(store.writeOwed());
    EXPECT_FALSE(store.owes());
    EXPECT_EQ(fromFile("SELECT status || ' ' || transferred FROM transfers"),
              std::to_string(TRANSFER_STATUS_COMPLETED) + " 10");
    EXPECT_EQ(store.find(id)->status, TRANSFER_STATUS_COMPLETED);
}

} // namespace
