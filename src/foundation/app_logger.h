#pragma once

#include "foundation/daily_log_file_sink.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <mutex>

namespace pelu {

// Levels of the application log (not the core protocol's LogLevel).
enum class LogLevel { debug, info, warning, error };

// The process-wide application log. Lines look like
//   "[2025-01-01 07:30:00] WARN | message\n       Error: error text"
// stamped in UTC+8 whatever the machine's zone. Debug lines are dropped; the others go to the
// daily files (nothing goes to the console). Safe to call from any thread; never blocks on I/O.
class AppLogger {
public:
    static AppLogger& instance();

    void debug(const QString& message, const QString& error = {});
    void info(const QString& message, const QString& error = {});
    void warn(const QString& message, const QString& error = {});
    void error(const QString& message, const QString& error = {});

    // Roots the log files at <documentsDir>/logs/app. Until called, nothing is written.
    void init(const QString& documentsDir);
    QString documentsDir() const;

    // Test hooks: the clock (null restores the system clock) and the zone of the day folders.
    void setClock(std::function<QDateTime()> clock);
    void setLocalTimeZone(const QTimeZone& zone);
    // Blocks until every line logged so far has reached its file (or failed).
    void flush();

    static QString levelText(LogLevel level);
    // "yyyy-MM-dd HH:mm:ss" of `now` in UTC+8.
    static QString timeStamp(const QDateTime& now);
    static QString formatLine(LogLevel level, const QString& message, const QString& error, const QDateTime& now);

    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

private:
    AppLogger();
    ~AppLogger();
    void log(LogLevel level, const QString& message, const QString& error);
    QDateTime now() const;

    mutable std::mutex clockMutex_;
    std::function<QDateTime()> clock_;
    DailyLogFileSink sink_;
};

// Shorthand for AppLogger::instance().
AppLogger& logger();

} // namespace pelu
