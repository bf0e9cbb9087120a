// The core's own log: one file per local day, logDirPath/<yyyy-MM-dd>/core.log.
#pragma once

#include <functional>
#include <mutex>

#include <QDate>
#include <QFile>
#include <QString>

namespace pelu::core {

enum class LogLevel { Debug = 1, Info = 2, Warn = 3, Error = 4 };

class CoreLog {
public:
    using PushFn = std::function<void(LogLevel, const QString& caller, const QString& message, qint64 msecs)>;

    static CoreLog& instance();

    // Starts writing under dir (created on demand). push, when set, also receives every line.
    void configure(const QString& dir, PushFn push = {});
    // Back to standard error only (a stopped core).
    void reset();

    void write(LogLevel level, const char* caller, const QString& message);

    QString currentFilePath() const;

private:
    mutable std::mutex mutex_;
    QString dir_;
    QDate fileDate_;
    QFile file_;
    PushFn push_;
};

inline void logDebug(const char* caller, const QString& m) { CoreLog::instance().write(LogLevel::Debug, caller, m); }
inline void logInfo(const char* caller, const QString& m) { CoreLog::instance().write(LogLevel::Info, caller, m); }
inline void logWarn(const char* caller, const QString& m) { CoreLog::instance().write(LogLevel::Warn, caller, m); }
inline void logError(const char* caller, const QString& m) { CoreLog::instance().write(LogLevel::Error, caller, m); }

} // namespace pelu::core
