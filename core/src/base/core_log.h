// The core's own log: day folders, logDirPath/<yyyy-MM-dd>/core.log, then core.1.log, core.2.log …
// once a file passes its share of the folder's cap; past the cap the oldest files go first.
//
// Each running core has its own log; lines written on its thread go there. Lines from other
// threads go to the log of the core started last, or to standard error when none runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QDate>
#include <QFile>
#include <QString>

namespace pelu::core {

enum class LogLevel { Debug = 1, Info = 2, Warn = 3, Error = 4 };

// What the log's folder holds.
struct LogCaps {
    // What the folder's day files hold together at most.
    qint64 folderBytes = 32 * 1024 * 1024;
    // A file is rolled over once it would pass this.
    qint64 fileBytes = 4 * 1024 * 1024;
};

class CoreLog {
public:
    using PushFn = std::function<void(LogLevel, const QString& caller, const QString& message, qint64 msecs)>;
    using Caps = LogCaps;

    // Starts writing under dir (created on demand). push, when set, also receives every line.
    void configure(const QString& dir, PushFn push = {}, Caps caps = {});

    void write(LogLevel level, const char* caller, const QString& message);

    // The log that serves the calling thread (may be null).
    static std::shared_ptr<CoreLog> current();
    static void setThreadLog(std::shared_ptr<CoreLog> log);
    static void setProcessLog(std::shared_ptr<CoreLog> log);
    // Clears the process log when it is still this one.
    static void clearProcessLog(const CoreLog* log);

private:
    // The file of the day, the last one of that day's folder unless it is full.
    void open(const QDate& date);
    void roll();
    // Removes the oldest files while the folder holds more than its cap.
    void prune();

    std::mutex mutex_;
    QString dir_;
    Caps caps_;
    QDate fileDate_;
    int fileIndex_ = 0;
    qint64 fileBytes_ = 0;
    QFile file_;
    PushFn push_;
};

void writeLog(LogLevel level, const char* caller, const QString& message);

// The text of the exception being handled (inside a catch block): its what(), or a fixed text
// for one that is no std::exception.
QString currentExceptionText();

inline void logInfo(const char* caller, const QString& m)
{
    writeLog(LogLevel::Info, caller, m);
}
inline void logWarn(const char* caller, const QString& m)
{
    writeLog(LogLevel::Warn, caller, m);
}
inline void logError(const char* caller, const QString& m)
{
    writeLog(LogLevel::Error, caller, m);
}

} // namespace pelu::core
