#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QString>

namespace pelu {

// One file to put into the archive, as it was when the logs were collected.
struct _ExportLogEntry {
    QString file;
    QString entryName;
    qint64 size = 0;
    QDateTime modified;
};

// A refusal of the exporter; what() is the catalogue text.
class LogExportRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed file operation during an export; what() names the operation, the path and the reason.
class LogExportFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The refusal texts, read from the catalogue on the GUI thread before the work moves on.
struct LogExportTexts {
    QString exportDirEmpty;
    QString exportDirNotWritable;
    QString noLogFiles;
    QString zipEmpty;

    static LogExportTexts fromCatalogue();
};

// Creates `folder` with its parents, writes "ok" into the file `probeName` in it, flushes and
// deletes it; false on any failure.
bool writeTestPasses(const QString& folder, const QString& probeName);

// The text form of an export failure: "Exception: " and the text for a refusal, the message
// for any other failure.
QString logExportFailureText(const std::exception_ptr& error);

// Gathers the application's and the core's log files of the last seven local days into one
// ZIP archive. It changes no log file; the file work runs on a worker thread.
class LogExporter {
public:
    using Clock = std::function<QDateTime()>;

    static LogExporter& instance();

    // Writes "logs-<ms>.zip" into `directory` and answers its full path. Throws
    // LogExportRefusal (empty or unwritable folder, no log files, empty archive) or
    // LogExportFileError. No partial archive is left behind on a failure.
    QCoro::Task<QString> exportAllLogsToDirectory(QString directory);

    // <documents>/logs when that folder exists.
    std::optional<QString> getLogDirectory() const;

    // Tests: the local time used for the day names and the millisecond stamps; empty restores
    // the system clock.
    void setClockForTesting(Clock clock) { clock_ = std::move(clock); }

    // The blocking steps, run on a worker thread by exportAllLogsToDirectory.
    QString exportBlocking(const QString& directory, const QDateTime& now, const LogExportTexts& texts) const;
    static bool _ensureDirectoryWritable(const QString& folder, qint64 nowMs);
    std::vector<_ExportLogEntry> _collectRecentLogEntries(const QDate& today) const;
    // Writes the archive "logs-<ms>.zip" into `folder` through a temporary name; nothing of it
    // is left on a failure.
    static QString _writeArchive(const QString& folder, qint64 nowMs, const std::vector<_ExportLogEntry>& entries,
                                 const LogExportTexts& texts);
    static void _createZip(const QString& path, const std::vector<_ExportLogEntry>& entries);
    static QString _baseName(const QString& path);

private:
    LogExporter() = default;
    QDateTime now() const;

    Clock clock_;
};

// The one exporter of the process.
inline LogExporter& logExporter()
{
    return LogExporter::instance();
}

} // namespace pelu
