// A small layer over the SQLite C API: one connection, prepared statements, the schema.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include "file_checks.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pelu::core {

// What the database said when a call failed: its result code and text (with the system's error
// text when a file operation failed).
struct DbFailure {
    int code = 0;
    QString text;
    // Busy or locked: another try may pass.
    bool passes() const;
};

class Statement {
public:
    Statement() = default;
    // failure (may be null) gets what each failing call said.
    Statement(sqlite3* db, sqlite3_stmt* stmt, DbFailure* failure = nullptr) : db_(db), stmt_(stmt), failure_(failure)
    {
    }
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool valid() const { return stmt_ != nullptr; }

    // Parameters are numbered from 1. A bind that fails keeps the statement from running until
    // reset().
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const QByteArray& value);

    // True while a row is available; false when done or on error (see ok()).
    bool next();
    // Runs a statement that returns no rows.
    bool run();
    bool ok() const { return ok_ && !bindFailure_; }
    // Ready to run again with new parameters.
    void reset();
    // Ready to run again with the same parameters (a failed bind stays failed).
    void rewind();

    int64_t int64At(int column) const;
    QString textAt(int column) const;
    QByteArray blobAt(int column) const;

private:
    void bound(int rc);
    void failed(int rc);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    DbFailure* failure_ = nullptr;
    bool ok_ = true;
    std::optional<DbFailure> bindFailure_;
};

class Database {
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Opens (creating) the file, switches to WAL and brings the schema up to date.
    bool open(const QString& path, QString* error);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    bool exec(const char* sql);
    Statement prepare(const char* sql);
    // The text of the newest failure.
    QString lastError() const;
    const DbFailure& lastFailure() const { return failure_; }
    int64_t lastInsertId() const;
    int changes() const;

    // The one rule of every write: `body` (its statements) inside one transaction, all of it tried
    // once more when the database was busy or locked, never for another error. False when it is
    // not stored; lastFailure() says why.
    [[nodiscard]] bool write(const std::function<bool()>& body);

    std::optional<QString> setting(const QString& key);
    bool setSetting(const QString& key, const QString& value);

private:
    bool begin() { return exec("BEGIN IMMEDIATE"); }
    bool commit() { return exec("COMMIT"); }
    // Ends an open transaction; what failed before stays the newest failure.
    void rollback();
    // What the connection says now.
    DbFailure current(int code) const;

    bool migrate(QString* error);
    // What a step needs beyond its SQL, inside the same transaction: true when done.
    bool afterStep(int version);
    // Part files of paused receives that an earlier build recorded otherwise (by path, by inode
    // alone, by number where numbers do not last) become their transfer's own by the identity
    // found on disk now, where `adopts` takes the file found for the one recorded. A file found
    // placed is marked as being placed where `markPlacing` (so that it stays the transfer's where
    // files are known by name alone).
    bool adoptEarlierParts(const std::function<bool(const FileIdentity& recorded, const FileIdentity& found)>& adopts,
                           bool markPlacing = false);

    sqlite3* db_ = nullptr;
    DbFailure failure_;
};

} // namespace pelu::core
