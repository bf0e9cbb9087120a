// A database that refuses writes (as a full or failing disk does) at the end of a transfer, on
// the receiver's side or the sender's: the whole tree is in, so both hosts see COMPLETED; the
// row follows once the database takes writes again, and a restart shows that same end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "case_name.h"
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

struct QuitCase {
    const char* name;
    bool receiverQuits;
    bool senderQuits;
    // The restarted sender is settled by its Continue, else by linking to the receiver again.
    bool senderContinues;
};

void PrintTo(const QuitCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuitWhileOwed : public HeldCompletion, public ::testing::WithParamInterface<QuitCase> {
protected:
    core2host::FFIResponse continueOn(RunningCore& core, bool sent)
    {
        return core.call([&](auto& q) {
            if (sent)
                q.mutable_resumesendfile()->set_transferid(sentId);
            else
                q.mutable_resumereceivefile()->set_transferid(receivedId);
        });
    }
};

// The end is refused and the side quits before the database takes it (as a kill leaves it: the
// row still says TRANSFERRING). Started again with a writable database, a receiver whose every
// file is placed is COMPLETED at once; a sender is PAUSED until the receiver tells it the end,
// and its Continue is never refused for a transfer it shows.
TEST_P(QuitWhileOwed, EndsCompletedAfterTheRestart)
{
    const QuitCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(sendUntilHeld());
    std::vector<std::string> refusing;
    if (c.receiverQuits)
        refusing.push_back(homeB.path().toStdString());
    if (c.senderQuits)
        refusing.push_back(homeA.path().toStdString());
    vfs.refuseWritesUnder(refusing);
    gate.open();
    ASSERT_TRUE(waitStatus(*b, false, receivedId, TRANSFER_STATUS_COMPLETED));
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));

    if (c.receiverQuits)
        b.reset();
    if (c.senderQuits)
        a.reset();
    for (const auto& [quits, home, id] :
         {std::tuple{c.receiverQuits, homeB.path(), receivedId}, std::tuple{c.senderQuits, homeA.path(), sentId}}) {
        if (!quits)
            continue;
        EXPECT_EQ(statusInFile(home, id), TRANSFER_STATUS_TRANSFERRING);
        EXPECT_TRUE(hasLine(readCoreLog(home), {"they are lost"})) << readCoreLog(home);
    }
    vfs.allowWrites();
    if (c.receiverQuits) {
        b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
        EXPECT_EQ(receivedRecord(receivedId).status(), TRANSFER_STATUS_COMPLETED);
        EXPECT_EQ(statusInFile(homeB.path(), receivedId), TRANSFER_STATUS_COMPLETED);
        EXPECT_EQ(filesUndoneInFile(homeB.path(), receivedId), 0);
        expectTreeArrived();
    }
    if (c.senderQuits) {
        a = std::make_unique<RunningCore>(homeA.path().toStdString(), "Sender");
        EXPECT_EQ(sentRecord(sentId).status(), TRANSFER_STATUS_PAUSED);
        if (c.senderContinues) {
            const auto r = continueOn(*a, true);
            EXPECT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        } else {
            const auto r = a->connectTo(*b);
            ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        }
        EXPECT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));
        EXPECT_TRUE(pollUntil([&] { return statusInFile(homeA.path(), sentId) == TRANSFER_STATUS_COMPLETED; }));
    }
    EXPECT_EQ(statusOf(*b, false, receivedId), TRANSFER_STATUS_COMPLETED);
    expectTreeArrived();
    // A Continue from a card that still shows it paused (its host has not read the end yet).
    for (const auto& [quits, core, sent] :
         {std::tuple{c.receiverQuits, b.get(), false}, std::tuple{c.senderQuits, a.get(), true}}) {
        if (!quits)
            continue;
        const auto r = continueOn(*core, sent);
        EXPECT_EQ(core->code(r), core2host::OK) << r.metadata().errinfo();
    }
}

INSTANTIATE_TEST_SUITE_P(, QuitWhileOwed,
                         ::testing::Values(QuitCase{"receiver", true, false, false},
                                           QuitCase{"sender_linked_again", false, true, false},
                                           QuitCase{"sender_continued", false, true, true},
                                           QuitCase{"both_linked_again", true, true, false}),
                         pelu::test::CaseName());

} // namespace
