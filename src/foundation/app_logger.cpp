/*
 * Formats log lines and passes them to the file sink. The level methods all meet in log(), which
 * drops debug lines, reads the clock once, builds the text and writes both to sink_. init() gives
 * the sink its directory, and the clock is guarded by its own mutex because any thread may log.
 */
#include "foundation/app_logger.h"

#include <cstdlib>

namespace pelu {

AppLogger& AppLogger::instance()
{
    // Never destroyed, so that late logging during shutdown stays safe; what is queued is
    // written out at exit.
    static AppLogger* const logger = [] {
        auto* created = new AppLogger();
        // Registered inside the initialiser, which runs once even if threads race for the first
        // call.
        std::atexit([] { AppLogger::instance().flush(); });
        return created;
    }();
    return *logger;
}

AppLogger& logger()
{
    return AppLogger::instance();
}

AppLogger::AppLogger() = default;
AppLogger::~AppLogger() = default;

void AppLogger::debug(const QString& message, const QString& error)
{
    log(LogLevel::debug, message, error);
}
void AppLogger::info(const QString& message, const QString& error)
{
    log(LogLevel::info, message, error);
}
void AppLogger::warn(const QString& message, const QString& error)
{
    log(LogLevel::warning, message, error);
}
void AppLogger::error(const QString& message, const QString& error)
{
    log(LogLevel::error, message, error);
}

void AppLogger::init(const QString& documentsDir)
{
    sink_.setDocumentsDir(documentsDir);
}

QString AppLogger::documentsDir() const
{
    return sink_.documentsDir();
}

void AppLogger::setClock(std::function<QDateTime()> clock)
{
    // Logging threads read the clock in now() under the same mutex.
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(clock);
}

void AppLogger::setLocalTimeZone(const QTimeZone& zone)
{
    sink_.setLocalTimeZone(zone);
}

void AppLogger::flush()
{
    sink_.flush();
}

QString AppLogger::levelText(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warning: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

QString AppLogger::timeStamp(const QDateTime& now)
{
    // Shifts the instant and then reads its UTC fields: 23:30 UTC on 31 December prints as 07:30
    // on 1 January.
    const QDateTime shifted = now.toUTC().addSecs(8 * 3600);
    const QDate date = shifted.date();
    const QTime time = shifted.time();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QString::number(date.year()) + QLatin1Char('-') + two(date.month()) + QLatin1Char('-') + two(date.day()) +
        QLatin1Char(' ') + two(time.hour()) + QLatin1Char(':') + two(time.minute()) + QLatin1Char(':') +
        two(time.second());
}

QString AppLogger::formatLine(LogLevel level, const QString& message, const QString& error, const QDateTime& now)
{
    // Joined rather than filled in with arg(), so a "%1" inside a message stays as written.
    QString line = QStringLiteral("[") + timeStamp(now) + QStringLiteral("] ") + levelText(level) +
        QStringLiteral(" | ") + message;
    if (!error.isEmpty())
        line += QStringLiteral("\n       Error: ") + error;
    return line;
}

QDateTime AppLogger::now() const
{
    std::lock_guard lock(clockMutex_);
    // The clock runs while the mutex is held, so a custom one must not log or call setClock(),
    // which would lock it again.
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

void AppLogger::log(LogLevel level, const QString& message, const QString& error)
{
    if (level == LogLevel::debug)
        return;
    // One instant serves both the text and the sink, so the two cannot disagree around midnight.
    const QDateTime stamp = now();
    sink_.write(formatLine(level, message, error, stamp), stamp);
}

} // namespace pelu
