/*
 * Brings the core up inside the test process and writes rows straight into its SQLite file, so
 * that list code can be tried against the core's own answers. startCore has to succeed before
 * anything is seeded, because the seeding functions insert into tables they do not create. Each
 * seeding function opens its own connection, writes in one transaction and closes the connection
 * again, so no handle is shared between calls. runToEnd joins coroutines to plain test code by
 * turning the Qt event loop until a task has its result, and startCore takes each asynchronous
 * step through it.
 */
#pragma once

// The real core in this process over a database seeded with received records.

#include "bridge/core_ffi.h"
#include "bridge/ffi_caller.h"
#include "bridge/ffi_event_stream.h"
#include "core2host/entity/transfer_model.pb.h"
#include "pump_until.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

namespace pelu::test {

// Both arguments are taken by value, so the coroutine itself keeps the task and the result slot
// alive while it is suspended.
template <typename T> QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    *out = co_await std::move(task);
}

// Call it on the thread whose event loop resumes the task. It sets no time limit, so the task has
// to end by itself, with a value or with an error carried in T.
template <typename T> T runToEnd(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    // The coroutine starts at once: a task that is already finished fills the slot here and the
    // loop below never turns.
    auto runner = storeInto(std::move(task), out);
    while (!out->has_value())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return std::move(**out);
}

// The running core's database in `home`, waiting up to 10 s for its locks; null when it cannot be opened.
inline sqlite3* openCoreDatabase(const QString& home)
{
    sqlite3* db = nullptr;
    const QByteArray path = QDir(home).filePath(QStringLiteral("pelucore.db")).toUtf8();
    if (sqlite3_open(path.constData(), &db) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it has to be closed; closing
        // null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // The core has the same file open, so a write here can meet its lock. Without the timeout the
    // statement would fail at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    return db;
}

// Writes `count` completed received records into the running core's database in `home`
// (beside the core, as another connection would); answers false on failure.
inline bool seedReceivedRecords(const QString& home, int count)
{
    sqlite3* db = openCoreDatabase(home);
    if (!db)
        return false;
    // With one transaction the core sees all the rows or none. After a failed step COMMIT is
    // skipped, and closing the connection rolls the open transaction back.
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO transfers(direction, peer_id, remote_id, status, reason, paused_by, "
                           "created_ms, offered_ms, total_size, transferred, item_context, download_dir, "
                           "total_items, total_files, total_dirs, media_count, file_count, dir_count) "
                           "VALUES(2, 'seeded-peer', 0, ?1, 0, '', ?2, ?2, 0, 0, x'', '', 0, 0, 0, 0, 0, 0)",
                           -1, &st, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < count; ++i) {
        sqlite3_bind_int(st, 1, core2host_entity::TRANSFER_STATUS_COMPLETED);
        // Bound as both created_ms and offered_ms. Each row is one millisecond later than the one
        // before, so times are distinct and the last row inserted is the newest.
        sqlite3_bind_int64(st, 2, 1700000000000LL + i);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    // Has to come before the close, which SQLite refuses while a statement is open. When preparing
    // failed, st is null and this does nothing.
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Writes one completed transfer of `count` top-level files (f0.txt, f1.txt, …, 1 KB each, every
// one received or sent from `home`/files) into the running core's database in `home`, rows as
// the core writes them; answers its id, or 0 on failure.
inline uint64_t seedTransferOfFiles(const QString& home, bool received, int count)
{
    core2host_entity::TransferItemContext context;
    context.set_protocolversion(2);
    for (int i = 0; i < count; ++i) {
        auto* node = context.add_transferitemnodelist();
        node->set_transferitemnodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
        // Ids count from 1 and names from 0, so i = 0 gives id 1 with f0.txt. The transfer_files
        // loop below uses the same pairs, and the two must agree.
        node->mutable_filenode()->set_fileid(uint64_t(i + 1));
        node->mutable_filenode()->set_filename("f" + std::to_string(i) + ".txt");
        node->mutable_filenode()->set_filesize(1024);
    }
    const std::string blob = context.SerializeAsString();
    sqlite3* db = openCoreDatabase(home);
    if (!db)
        return 0;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO transfers(direction, peer_id, remote_id, status, reason, paused_by, "
                           "created_ms, offered_ms, total_size, transferred, item_context, download_dir, "
                           "total_items, total_files, total_dirs, media_count, file_count, dir_count) "
                           "VALUES(?1, 'seeded-peer', 0, ?2, 0, '', 1700000000000, 1700000000000, ?3, ?3, ?4, '', "
                           "?5, ?5, 0, 0, ?5, 0)",
                           -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(st, 1, received ? 2 : 1);
        sqlite3_bind_int(st, 2, core2host_entity::TRANSFER_STATUS_COMPLETED);
        // Stored as both total_size and transferred, as nothing is left to send: 2 files give
        // 2048. Widening before the multiplication keeps a large count from overflowing int.
        sqlite3_bind_int64(st, 3, int64_t(count) * 1024);
        sqlite3_bind_blob(st, 4, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, count);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    // Read before the file rows are inserted, because each of those inserts changes the last
    // rowid.
    const auto id = ok ? uint64_t(sqlite3_last_insert_rowid(db)) : 0;
    // If an earlier step failed, the prepare below is skipped, and the second finalize must then
    // get null and not the statement already freed.
    st = nullptr;
    ok = ok &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO transfer_files(transfer_id, file_id, path, parent, name, size, local_path, "
                           "completed) VALUES(?1, ?2, ?3, '', ?3, 1024, ?4, 1)",
                           -1, &st, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < count; ++i) {
        const QByteArray name = QStringLiteral("f%1.txt").arg(i).toUtf8();
        // Only the path is stored; no file is created on disk here.
        const QByteArray local = QDir(home).filePath(QStringLiteral("files/") + QString::fromUtf8(name)).toUtf8();
        sqlite3_bind_int64(st, 1, int64_t(id));
        sqlite3_bind_int64(st, 2, i + 1);
        sqlite3_bind_text(st, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, local.constData(), int(local.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok ? id : 0;
}

// Starts the core over `home`; answers false when it does not come up.
inline bool startCore(const QString& home)
{
    // initialize and initCore answer with something that is true on failure, the reverse of the
    // isOk() checks around them.
    if (runToEnd(CoreFfi::initialize()))
        return false;
    // Set up ahead of initCore, so the stream is in place before the core starts.
    if (!runToEnd(FFIEventStream::instance().init()).isOk())
        return false;
    core2host::InitCoreParams params;
    params.set_devicename("records");
    params.set_deviceplatform(core2host_entity::PLATFORM_LINUX);
    params.set_downloadpath(QDir(home).filePath("downloads").toStdString());
    // The database directory is `home` itself, which is where openCoreDatabase looks for the file.
    params.set_dbdirpath(home.toStdString());
    params.set_logdirpath(QDir(home).filePath("logs/core").toStdString());
    params.set_mdnsmode(core2host::MDNS_MODE_HOST);
    QDir().mkpath(QString::fromStdString(params.downloadpath()));
    if (runToEnd(CoreFfi::initCore(params)))
        return false;
    // The first answer comes once the core has opened its database.
    return runToEnd(FFICaller::instance().getLocalDeviceInfo({})).second.isOk();
}

} // namespace pelu::test
