/*
 * Formats a log line and prints it to standard output as one write, flushed at once, under a lock.
 */
#include "foundation/console_line.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace pelu {

QString formatConsoleLine(const QString& tag, const QString& level, const QString& message, const QDateTime& localTime,
                          int extraMicroseconds)
{
    QString time = localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // A value of 45 appends "045", turning .123 into .123045; 0 leaves the time at milliseconds.
    if (extraMicroseconds > 0)
        time += QStringLiteral("%1").arg(extraMicroseconds % 1000, 3, 10, QLatin1Char('0'));
    return QStringLiteral("[") + time + QStringLiteral("] ") + tag + QStringLiteral(" | ") + level +
        QStringLiteral(" | ") + message;
}

void consoleLog(const QString& tag, const QString& level, const QString& message)
{
    // One clock reading supplies both the milliseconds and the rest, so the two belong to the same
    // instant.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    const QByteArray line = formatConsoleLine(tag, level, message, local, int(micros % 1000)).toUtf8() + '\n';
    // Static, so callers on different threads share it and their lines do not mix.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace pelu
