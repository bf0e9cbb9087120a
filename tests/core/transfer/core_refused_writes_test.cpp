// A database that refuses writes (as a full or failing disk does) at the end of a transfer, on
// the receiver's side or the sender's: the whole tree is in, so both hosts see COMPLETED; the
// row follows once the database takes writes again, and a restart shows that same end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "core_harness.h"
#include "core_log_file.h"
#include "refusing_vfs.h"
#include "test_files.h"
#include "transfer_io.h"
#include "transfer_pair.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::listTree;
using pelu::test::pollUntil;
using pelu::test::readCoreLog;
using pelu::test::readFile;
using pelu::test::RefusingVfs;
using pelu::test::RunningCore;
using pelu::test::TransferPair;
using pelu::test::writeFile;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

// Holds a receiver's writer before it makes a completion's folders durable, until opened: every
// file is placed, and the end is not told yet.
struct CompletionGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool opened = false;

    static CompletionGate& instance()
    {
        static CompletionGate gate;
        return gate;
    }

    static void hold(bool finish, const std::function<bool()>& stopping)
    {
        if (!finish)
            return;
        CompletionGate& g = instance();
        std::unique_lock lock(g.mutex);
        g.held = true;
        g.changed.notify_all();
        // A writer going away stops waiting; the short waits only look at that again.
        while (!g.opened && !stopping())
            g.changed.wait_for(lock, 10ms);
    }

    void reset()
    {
        std::lock_guard lock(mutex);
        held = opened = false;
    }

    void open()
    {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }

    bool waitHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return held; });
    }
};

// A number the database file holds (-1: none), read beside the core.
int numberInFile(const QString& home, const std::string& sql)
{
    sqlite3* db = nullptr;
    int number = -1;
    const QByteArray path = QFile::encodeName(home + QStringLiteral("/db/pelucore.db"));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            number = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return number;
}

int statusInFile(const QString& home, uint64_t id)
{
    return numberInFile(home, "SELECT status FROM transfers WHERE transfer_id = " + std::to_string(id));
}

// The transfer's files not done, or without a local path.
int filesUndoneInFile(const QString& home, uint64_t id)
{
    return numberInFile(home,
                        "SELECT count(*) FROM transfer_files WHERE (completed = 0 OR local_path = '') AND "
                        "transfer_id = " +
                            std::to_string(id));
}

// Whether a line of the log holds every part.
bool hasLine(const std::string& log, const std::vector<std::string>& parts)
{
    for (size_t at = 0; at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (std::all_of(parts.begin(), parts.end(), [&](const auto& p) { return line.find(p) != std::string::npos; }))
            return true;
        at = end + 1;
    }
    return false;
}

class HeldCompletion : public TransferPair {
protected:
    void SetUp() override
    {
        vfs.allowWrites();
        gate.reset();
        pelu::core::WriteWorker::setPieceHook(&CompletionGate::hold);
        TransferPair::SetUp();
    }

    void TearDown() override
    {
        vfs.allowWrites();
        gate.open();
        a.reset();
        b.reset();
        pelu::core::WriteWorker::setPieceHook(nullptr);
    }

    // A tree on its way to b until the completion is held: sentId and receivedId.
    void sendUntilHeld()
    {
        writeFile(source.filePath("tree/a.txt"), "alpha");
        writeFile(source.filePath("tree/sub/b.bin"), QByteArray(300000, 'b'));
        const auto r = send({source.filePath("tree")});
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        sentId = r.sendfile().transferid();
        receivedId = offered();
        ASSERT_NE(receivedId, 0u);
        ASSERT_EQ(accept(receivedId), core2host::OK);
        ASSERT_TRUE(gate.waitHeld()) << "the completion never reached the writer";
    }

    void expectTreeArrived()
    {
        EXPECT_EQ(listTree(downloads), (QStringList{"tree", "tree/a.txt", "tree/sub", "tree/sub/b.bin"}));
        EXPECT_EQ(readFile(downloads + "/tree/a.txt"), readFile(source.filePath("tree/a.txt")));
        EXPECT_EQ(readFile(downloads + "/tree/sub/b.bin"), readFile(source.filePath("tree/sub/b.bin")));
    }

    RefusingVfs& vfs = RefusingVfs::install();
    CompletionGate& gate = CompletionGate::instance();
    uint64_t sentId = 0;
    uint64_t receivedId = 0;
};

enum class Side { Receiver, Sender };

class RefusedEnd : public HeldCompletion, public ::testing::WithParamInterface<Side> {};

TEST_P(RefusedEnd, ReachesTheHostAndIsStoredOnceTheDatabaseTakesWrites)
{
    const bool receiver = GetParam() == Side::Receiver;
    ASSERT_NO_FATAL_FAILURE(sendUntilHeld());
    const QString home = receiver ? homeB.path() : homeA.path();
    const uint64_t id = receiver ? receivedId : sentId;
    ASSERT_EQ(statusInFile(home, id), TRANSFER_STATUS_TRANSFERRING);
    RunningCore& refusing = receiver ? *b : *a;
    const size_t fromEvent = refusing.host.eventCount();
    vfs.refuseWritesUnder(home.toStdString());
    gate.open();

    ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_COMPLETED));
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));
    EXPECT_TRUE(refusing.host.waitEvent(
        [&](const auto& e) {
            return receiver ? e.has_receivedrecordchanged() && e.receivedrecordchanged().transferid() == id
                            : e.has_sentrecordchanged() && e.sentrecordchanged().transferid() == id;
        },
        30s, fromEvent));
    expectTreeArrived();
    // Not in the file yet, and the log says what was refused and the system's text.
    EXPECT_EQ(statusInFile(home, id), TRANSFER_STATUS_TRANSFERRING);
    EXPECT_GT(vfs.refusedWrites(), 0);
    const std::string log = readCoreLog(home);
    EXPECT_TRUE(hasLine(log, {"cannot store", "transfer " + std::to_string(id), "disk I/O error (Input/output error)"}))
        << log;
    EXPECT_TRUE(hasLine(log, {"transfer " + std::to_string(id) + " (", "TRANSFER_STATUS_COMPLETED 0, not stored yet"}))
        << log;

    vfs.allowWrites();
    EXPECT_TRUE(pollUntil([&] { return statusInFile(home, id) == TRANSFER_STATUS_COMPLETED; }));
    EXPECT_EQ(filesUndoneInFile(home, id), 0);
    EXPECT_EQ(statusOf(refusing, !receiver, id), TRANSFER_STATUS_COMPLETED);

    if (receiver) {
        b.reset();
        b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
        EXPECT_EQ(receivedRecord(receivedId).status(), TRANSFER_STATUS_COMPLETED);
    } else {
        a.reset();
        a = std::make_unique<RunningCore>(homeA.path().toStdString(), "Sender");
        EXPECT_EQ(sentRecord(sentId).status(), TRANSFER_STATUS_COMPLETED);
    }
    expectTreeArrived();
}

INSTANTIATE_TEST_SUITE_P(, RefusedEnd, ::testing::Values(Side::Receiver, Side::Sender), [](const auto& test) {
    return std::string(test.param == Side::Receiver ? "receiver" : "sender");
});

} // namespace
