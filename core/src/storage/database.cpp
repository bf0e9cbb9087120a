#include "database.h"

#include <sqlite3.h>

#include <vector>

#include <QFile>
#include <QFileInfo>

#include "file_checks.h"
#include "part_files.h"
#include "text.h"

namespace pelu::core {
namespace {

quint32 bigEndian32(const QByteArray& bytes, int at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16) |
        (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

// Looks at an existing file's header before SQLite touches it: a file that is not a database,
// or one shorter than its header says (cut off), is refused and left as it is. Without a
// write-ahead log beside it, the main file alone holds every page the header counts; with one,
// the missing pages may be in the log (a checkpoint cut short): *checkLog asks for SQLite's own
// check of the two together.
bool headerLooksSound(const QString& path, QString* error, bool* checkLog)
{
    QFile file(path);
    if (!file.exists() || file.size() == 0)
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the database file: %1").arg(file.errorString());
        return false;
    }
    const QByteArray header = file.read(100);
    const qint64 size = file.size();
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16))) {
        *error = QStringLiteral("%1 is not a database (%2 bytes)").arg(path).arg(size);
        return false;
    }
    const quint32 rawPageSize = (quint32(quint8(header[16])) << 8) | quint32(quint8(header[17]));
    const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    const quint32 pages = bigEndian32(header, 28);
    const bool countValid = pages > 0 && bigEndian32(header, 24) == bigEndian32(header, 92);
    const QFileInfo wal(path + QStringLiteral("-wal"));
    if (countValid && size < qint64(pages) * pageSize) {
        if (wal.exists() && wal.size() > 0) {
            *checkLog = true;
            return true;
        }
        *error = QStringLiteral("the database file %1 is cut off: %2 of %3 bytes")
                     .arg(path)
                     .arg(size)
                     .arg(qint64(pages) * pageSize);
        return false;
    }
    return true;
}

// SQLite's quick check of the file and its log on a read-only connection, which writes neither
// (it never checkpoints). Empty when sound, otherwise what it found.
QString quickCheckProblem(const QString& path)
{
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    QString problem;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        problem = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    } else {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &st, nullptr) != SQLITE_OK) {
            problem = QString::fromUtf8(sqlite3_errmsg(db));
        } else {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                const QString answer = text ? QString::fromUtf8(text) : QString();
                if (answer != QLatin1String("ok"))
                    problem = answer;
            } else {
                problem = QString::fromUtf8(sqlite3_errmsg(db));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return problem;
}

// The system's error of the file operation that failed last: SQLite's own record of it, or
// what the file system keeps of the log's or the database file's last failure.
int systemError(sqlite3* db)
{
    if (const int error = sqlite3_system_errno(db); error != 0)
        return error;
    int error = 0;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods)
        log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &error);
    if (error == 0)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &error);
    return error;
}

} // namespace

bool DbFailure::passes() const
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), failure_(other.failure_), ok_(other.ok_),
      bindFailure_(std::move(other.bindFailure_))
{
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        if (stmt_)
            sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        failure_ = other.failure_;
        ok_ = other.ok_;
        bindFailure_ = std::move(other.bindFailure_);
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
}

void Statement::bound(int rc)
{
    if (rc == SQLITE_OK)
        return;
    // The first failed bind is what the statement says until new parameters come.
    if (!bindFailure_)
        bindFailure_ = DbFailure{rc, QString::fromUtf8(sqlite3_errstr(rc))};
    if (failure_)
        *failure_ = *bindFailure_;
}

void Statement::failed(int rc)
{
    ok_ = false;
    if (failure_)
        *failure_ = {rc, QString::fromUtf8(sqlite3_errmsg(db_))};
}

Statement& Statement::bind(int index, int64_t value)
{
    if (stmt_)
        bound(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    if (stmt_)
        bound(sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, const QByteArray& value)
{
    if (stmt_)
        bound(sqlite3_bind_blob(stmt_, index, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::next()
{
    if (!stmt_ || !ok_)
        return false;
    if (bindFailure_) {
        ok_ = false;
        if (failure_)
            *failure_ = *bindFailure_;
        return false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        failed(rc);
    return false;
}

bool Statement::run()
{
    if (!stmt_ || !ok_)
        return false;
    if (bindFailure_) {
        // Never run with a parameter missing.
        ok_ = false;
        if (failure_)
            *failure_ = *bindFailure_;
        return false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        failed(rc);
    return ok_;
}

void Statement::rewind()
{
    if (stmt_)
        sqlite3_reset(stmt_);
    ok_ = true;
}

void Statement::reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    ok_ = true;
    bindFailure_.reset();
}

int64_t Statement::int64At(int column) const
{
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

QString Statement::textAt(int column) const
{
    if (!stmt_)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt_, column)) : QString();
}

QByteArray Statement::blobAt(int column) const
{
    if (!stmt_)
        return {};
    const void* blob = sqlite3_column_blob(stmt_, column);
    return blob ? QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(stmt_, column)) : QByteArray();
}

Database::~Database()
{
    close();
}

bool Database::open(const QString& path, QString* error)
{
    close();
    QString headerError;
    bool checkLog = false;
    if (!headerLooksSound(path, &headerError, &checkLog)) {
        if (error)
            *error = headerError;
        return false;
    }
    if (checkLog) {
        if (const QString problem = quickCheckProblem(path); !problem.isEmpty()) {
            if (error)
                *error = QStringLiteral("the database file %1 is damaged: %2").arg(path, problem);
            return false;
        }
    }
    const QByteArray file = path.toUtf8();
    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (sqlite3_db_readonly(db_, "main") == 1) {
        if (error)
            *error = QStringLiteral("the database file %1 is read-only").arg(path);
        close();
        return false;
    }
    Statement mode = prepare("PRAGMA journal_mode=WAL");
    if (!mode.next() || mode.textAt(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        if (error)
            *error = QStringLiteral("cannot switch the database to WAL: %1").arg(lastError());
        mode = {};
        close();
        return false;
    }
    mode = {};
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    if (!migrate(error)) {
        close();
        return false;
    }
    // Reads every table's definition: a damaged schema fails here, not at the first request.
    Statement schema = prepare("SELECT count(*) FROM sqlite_master");
    if (!schema.next()) {
        if (error)
            *error = QStringLiteral("the database cannot be read: %1").arg(lastError());
        schema = {};
        close();
        return false;
    }
    return true;
}

void Database::close()
{
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

DbFailure Database::current(int code) const
{
    if (!db_)
        return {code, QStringLiteral("database not open")};
    QString text = QString::fromUtf8(sqlite3_errmsg(db_));
    // The system's own text of a file operation that failed.
    const int primary = code & 0xff;
    if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL || primary == SQLITE_READONLY) {
        if (const int error = systemError(db_); error != 0)
            text += QStringLiteral(" (%1)").arg(errnoText(error));
    }
    return {code, text};
}

bool Database::exec(const char* sql)
{
    if (!db_) {
        failure_ = current(SQLITE_MISUSE);
        return false;
    }
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        failure_ = current(rc);
    return rc == SQLITE_OK;
}

Statement Database::prepare(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (!db_) {
        failure_ = current(SQLITE_MISUSE);
        return {};
    }
    if (const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr); rc != SQLITE_OK) {
        failure_ = current(rc);
        return {};
    }
    return Statement(db_, stmt, &failure_);
}

QString Database::lastError() const
{
    if (!db_)
        return QStringLiteral("database not open");
    return failure_.code != 0 ? failure_.text : QString::fromUtf8(sqlite3_errmsg(db_));
}

void Database::rollback()
{
    const DbFailure before = failure_;
    // SQLite ends some failed transactions itself (a full disk, an I/O error).
    if (db_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    failure_ = before;
}

bool Database::write(const std::function<bool()>& body)
{
    for (int attempt = 0;; ++attempt) {
        failure_ = {};
        if (begin() && body() && commit())
            return true;
        if (failure_.code == 0)
            failure_ = current(db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE);
        rollback();
        if (attempt > 0 || !failure_.passes())
            return false;
    }
}

int64_t Database::lastInsertId() const
{
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

int Database::changes() const
{
    return db_ ? sqlite3_changes(db_) : 0;
}

std::optional<QString> Database::setting(const QString& key)
{
    Statement st = prepare("SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    if (st.next())
        return st.textAt(0);
    return std::nullopt;
}

bool Database::setSetting(const QString& key, const QString& value)
{
    return write([&] {
        Statement st = prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        st.bind(1, key).bind(2, value);
        return st.run();
    });
}

bool Database::migrate(QString* error)
{
    // Each entry brings the schema from version i to i + 1.
    static const char* const steps[] = {
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE devices ("
        "  device_id TEXT PRIMARY KEY,"
        "  device_name TEXT NOT NULL DEFAULT '',"
        "  user_name TEXT NOT NULL DEFAULT '',"
        "  platform INTEGER NOT NULL DEFAULT 0,"
        "  app_version TEXT NOT NULL DEFAULT '',"
        "  last_connected INTEGER NOT NULL DEFAULT 0,"
        "  removed INTEGER NOT NULL DEFAULT 0);",
        // Transfers of both directions share one id sequence.
        "CREATE TABLE transfers ("
        "  transfer_id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  direction INTEGER NOT NULL,"
        "  peer_id TEXT NOT NULL,"
        "  remote_id INTEGER NOT NULL DEFAULT 0,"
        "  status INTEGER NOT NULL,"
        "  reason INTEGER NOT NULL DEFAULT 0,"
        "  paused_by TEXT NOT NULL DEFAULT '',"
        "  created_ms INTEGER NOT NULL,"
        "  offered_ms INTEGER NOT NULL DEFAULT 0,"
        "  total_size INTEGER NOT NULL DEFAULT 0,"
        "  transferred INTEGER NOT NULL DEFAULT 0,"
        "  item_context BLOB NOT NULL,"
        "  download_dir TEXT NOT NULL DEFAULT '',"
        "  total_items INTEGER NOT NULL DEFAULT 0,"
        "  total_files INTEGER NOT NULL DEFAULT 0,"
        "  total_dirs INTEGER NOT NULL DEFAULT 0,"
        "  media_count INTEGER NOT NULL DEFAULT 0,"
        "  file_count INTEGER NOT NULL DEFAULT 0,"
        "  dir_count INTEGER NOT NULL DEFAULT 0,"
        "  deleted INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX transfers_listed ON transfers(direction, deleted, transfer_id);"
        "CREATE INDEX transfers_by_remote ON transfers(peer_id, remote_id);"
        "CREATE TABLE transfer_files ("
        "  transfer_id INTEGER NOT NULL,"
        "  file_id INTEGER NOT NULL,"
        "  path TEXT NOT NULL,"
        "  parent TEXT NOT NULL,"
        "  name TEXT NOT NULL,"
        "  size INTEGER NOT NULL,"
        "  local_path TEXT NOT NULL DEFAULT '',"
        "  part_path TEXT NOT NULL DEFAULT '',"
        "  completed INTEGER NOT NULL DEFAULT 0,"
        "  preview_path TEXT NOT NULL DEFAULT '',"
        "  PRIMARY KEY (transfer_id, file_id));"
        "CREATE INDEX transfer_files_by_parent ON transfer_files(transfer_id, parent, name);"
        "CREATE INDEX transfer_files_by_path ON transfer_files(transfer_id, path);"
        "CREATE TABLE transfer_dirs ("
        "  transfer_id INTEGER NOT NULL,"
        "  path TEXT NOT NULL,"
        "  parent TEXT NOT NULL,"
        "  name TEXT NOT NULL,"
        "  local_path TEXT NOT NULL DEFAULT '',"
        "  PRIMARY KEY (transfer_id, path));"
        "CREATE INDEX transfer_dirs_by_parent ON transfer_dirs(transfer_id, parent, name);",
        // A sent file's modification time at the offer: a resume after a restart checks it.
        "ALTER TABLE transfer_files ADD COLUMN mtime_ns INTEGER NOT NULL DEFAULT 0;",
        // A received file's planned final path, and the inode of the part file the transfer
        // made (0: none), recorded when they are chosen and made.
        "ALTER TABLE transfer_files ADD COLUMN planned_path TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE transfer_files ADD COLUMN part_inode INTEGER NOT NULL DEFAULT 0;",
        // A part file is known by its device and birth time beside its inode (afterStep takes
        // up the parts earlier builds recorded).
        "ALTER TABLE transfer_files ADD COLUMN part_dev INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE transfer_files ADD COLUMN part_born INTEGER NOT NULL DEFAULT 0;",
        // Where a device was last reached (its addresses, one a line, and port), so that a
        // Continue after a restart links to it before it is found again.
        "ALTER TABLE devices ADD COLUMN last_hosts TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE devices ADD COLUMN last_port INTEGER NOT NULL DEFAULT 0;",
        // Whether an empty name-holder of the transfer's own may stand at a received file's
        // planned path (a rename on a disk that cannot rename without replacing); afterStep
        // takes up the parts recorded by number on disks that give numbers as files are looked up.
        "ALTER TABLE transfer_files ADD COLUMN holding INTEGER NOT NULL DEFAULT 0;",
    };
    Statement version = prepare("PRAGMA user_version");
    int current = version.next() ? static_cast<int>(version.int64At(0)) : 0;
    version = {};
    const int target = static_cast<int>(std::size(steps));
    if (current > target) {
        if (error)
            *error = QStringLiteral("database schema %1 is newer than this core (%2)").arg(current).arg(target);
        return false;
    }
    for (; current < target; ++current) {
        const bool stepped = write([&] {
            return exec(steps[current]) && afterStep(current + 1) &&
                exec(QStringLiteral("PRAGMA user_version=%1").arg(current + 1).toUtf8().constData());
        });
        if (!stepped) {
            if (error)
                *error = QStringLiteral("database migration %1 failed: %2").arg(current + 1).arg(lastError());
            return false;
        }
    }
    return true;
}

bool Database::afterStep(int version)
{
    constexpr int kPartIdentities = 5;
    constexpr int kPartsByName = 7;
    if (version == kPartIdentities)
        return adoptEarlierParts([](const FileIdentity& recorded, const FileIdentity& found) {
            // The build before inodes were recorded took the part at its path as its own.
            return recorded.inode == 0 || found.inode == recorded.inode;
        });
    if (version == kPartsByName)
        return adoptEarlierParts([](const FileIdentity& recorded,
                                    const FileIdentity& found) { return recorded.inode != 0 && found.byName(); },
                                 true);
    return true;
}

bool Database::adoptEarlierParts(const std::function<bool(const FileIdentity&, const FileIdentity&)>& adopts,
                                 bool markPlacing)
{
    struct Part {
        int64_t transferId = 0;
        int64_t fileId = 0;
        FileIdentity identity;
        bool placed = false;
    };
    std::vector<Part> adopted;
    {
        // Unfinished receives (pending, transferring, paused) and their files not placed.
        Statement st = prepare("SELECT f.transfer_id, f.file_id, f.part_path, f.planned_path, f.part_inode, "
                               "f.part_dev, f.part_born, f.size "
                               "FROM transfer_files f JOIN transfers t ON t.transfer_id = f.transfer_id "
                               "WHERE t.direction = 2 AND t.status IN (1, 2, 3) AND f.completed = 0 "
                               "AND f.part_path != ''");
        while (st.next()) {
            const FileIdentity recorded{static_cast<uint64_t>(st.int64At(5)), static_cast<uint64_t>(st.int64At(4)),
                                        st.int64At(6)};
            QString planned = st.textAt(3);
            // Without an inode, a part is adopted at its part path only, and only from the build
            // before final paths were recorded.
            if (recorded.inode == 0 && !planned.isEmpty())
                continue;
            // The build before took a file of its size under the final name as placed.
            const part_files::Located found =
                part_files::locate(st.textAt(2), planned, static_cast<uint64_t>(st.int64At(7)), true,
                                   [&](const FileIdentity& at) { return adopts(recorded, at); });
            if (found.where != part_files::Located::Where::Nowhere)
                adopted.push_back(
                    {st.int64At(0), st.int64At(1), found.identity, found.where == part_files::Located::Where::Placed});
        }
        if (!st.ok())
            return false;
    }
    Statement update = prepare("UPDATE transfer_files SET part_inode = ?3, part_dev = ?4, part_born = ?5 "
                               "WHERE transfer_id = ?1 AND file_id = ?2");
    Statement placing = markPlacing
        ? prepare("UPDATE transfer_files SET holding = 1 WHERE transfer_id = ?1 AND file_id = ?2")
        : Statement{};
    for (const Part& p : adopted) {
        update.reset();
        update.bind(1, p.transferId)
            .bind(2, p.fileId)
            .bind(3, int64_t(p.identity.inode))
            .bind(4, int64_t(p.identity.device))
            .bind(5, p.identity.bornNs);
        if (!update.run())
            return false;
        if (markPlacing && p.placed) {
            placing.reset();
            placing.bind(1, p.transferId).bind(2, p.fileId);
            if (!placing.run())
                return false;
        }
    }
    return true;
}

} // namespace pelu::core
