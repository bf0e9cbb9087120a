/*
 * Overloads GoogleTest's PrintTo so that failed comparisons show text.
 */
#pragma once

#include <ostream>

#include <QString>
#include <QStringList>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
// Items are unquoted: "a" and "b" print as [a, b].
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
