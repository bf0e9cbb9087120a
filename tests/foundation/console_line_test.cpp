/*
 * Checks the console line, "[time] source | LEVEL | message", and the digits of its seconds
 * fraction.
 */
#include "foundation/console_line.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

TEST(ConsoleLineTest, StampsLocalIsoTimeWithMilliseconds)
{
    const QDateTime local(QDate(2025, 3, 15), QTime(9, 4, 5, 120));
    EXPECT_EQ(
        formatConsoleLine(QStringLiteral("orvo_bootstrap"), QStringLiteral("INFO"), QStringLiteral("step done"), local),
        QStringLiteral("[2025-03-15T09:04:05.120] orvo_bootstrap | INFO | step done"));
}

TEST(ConsoleLineTest, AddsMicrosecondsOnlyWhenNotZero)
{
    const QDateTime local(QDate(2025, 3, 15), QTime(23, 59, 59, 7));
    // The 7 ms of the time and the 42 µs passed beside it are padded to three digits each, 007 and
    // 042, and joined to .007042.
    EXPECT_EQ(
        formatConsoleLine(QStringLiteral("FFICallManager"), QStringLiteral("ERROR"), QStringLiteral("x"), local, 42),
        QStringLiteral("[2025-03-15T23:59:59.007042] FFICallManager | ERROR | x"));
}

} // namespace
} // namespace pelu
