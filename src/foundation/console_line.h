#pragma once

#include <QDateTime>
#include <QString>

namespace pelu {

// "[" local ISO 8601 time "] " tag " | " level " | " message, e.g.
//   "[2025-03-15T10:04:05.123] orvo_bootstrap | INFO | message"
// The time has milliseconds, then three more digits of microseconds when those are not zero,
// and no zone designator.
QString formatConsoleLine(const QString& tag, const QString& level, const QString& message, const QDateTime& localTime,
                          int extraMicroseconds = 0);

// Prints one console line stamped now to standard output. Never reaches the log files.
void consoleLog(const QString& tag, const QString& level, const QString& message);

} // namespace pelu
