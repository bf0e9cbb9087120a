// The start of a core (InitCore until it answers) over a database of 5,000 received records of
// four files each, as a long-used device has it: what the start's checks of the database and
// the taking up of unfinished transfers cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "bench_core_peers.h"

using pelu::bench::BenchCore;

namespace {

// 5,000 records of four files make 25,000 inserted rows: 5,000 in transfers and 20,000 in
// transfer_files.
constexpr int kRecords = 5000;
constexpr int kFilesPerRecord = 4;

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Completed received records with their files, written beside a stopped core.
bool seed(const QString& home)
{
    sqlite3* db = nullptr;
    const QByteArray path = QDir(home).filePath(QStringLiteral("db/pelucore.db")).toUtf8();
    // SQLite can hand back a handle even when opening fails, so the failing path closes it as
    // well.
    if (sqlite3_open(path.constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* transfer = nullptr;
    sqlite3_stmt* file = nullptr;
    // One transaction holds all the inserts; outside it each insert would commit on its own. The
    // chain stops at its first failure and leaves the later statements null, which finalizing
    // accepts.
    bool ok = exec(db, "BEGIN") &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO transfers(direction, peer_id, remote_id, status, created_ms, offered_ms, "
                           "total_size, transferred, item_context, download_dir, total_items, total_files, file_count) "
                           "VALUES(2, 'seeded-peer', ?1, 4, ?2, ?2, 4096, 4096, x'', '/home/u/Downloads', 4, 4, 4)",
                           -1, &transfer, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO transfer_files(transfer_id, file_id, path, parent, name, size, local_path, "
                           "completed) VALUES(?1, ?2, ?3, '', ?3, 1024, '/home/u/Downloads/' || ?3, 1)",
                           -1, &file, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kRecords; ++i) {
        sqlite3_bind_int64(transfer, 1, i + 1);
        sqlite3_bind_int64(transfer, 2, 1700000000000LL + i);
        ok = sqlite3_step(transfer) == SQLITE_DONE;
        // A stepped statement has to be reset before new values can be bound for the next row.
        sqlite3_reset(transfer);
        // Read before the file inserts below, which change the last row id themselves.
        const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        for (int f = 1; ok && f <= kFilesPerRecord; ++f) {
            // The one name fills path, name and the end of local_path: record 0 has file-0-1.jpg
            // to file-0-4.jpg.
            const std::string name = "file-" + std::to_string(i) + "-" + std::to_string(f) + ".jpg";
            sqlite3_bind_int64(file, 1, id);
            sqlite3_bind_int64(file, 2, f);
            sqlite3_bind_text(file, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(file) == SQLITE_DONE;
            sqlite3_reset(file);
        }
    }
    // Both statements go before the close, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(transfer);
    sqlite3_finalize(file);
    // After a failure nothing is committed, and closing the connection rolls the open transaction
    // back.
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

void BM_StartOver5000Records(benchmark::State& state)
{
    QTemporaryDir home;
    // The first start makes the database.
    {
        // The scope ends this core before seed() opens its database.
        BenchCore first(home.path(), "bench");
    }
    if (!seed(home.path())) {
        state.SkipWithError("cannot seed the database");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The constructor returns after initCore, and the clock stops there. The request below and
        // the core's end, at the close of each iteration, are not timed.
        BenchCore core(home.path(), "bench");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        core.call([](auto& q) { q.mutable_getlocaldeviceinfo(); });
    }
}

BENCHMARK(BM_StartOver5000Records)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return pelu::bench::runInNetns(argc, argv, "bench_core_start");
}
