/*
 * Checks how log file names and day names are read back into numbers and dates, and how the paths
 * to the logs are built. The two parsers run over tables of names in which nullopt marks a name
 * that must be refused. The builders are compared with whole strings, so the padding and the
 * separators count too.
 */
#include "foundation/log_layout.h"

#include <gtest/gtest.h>

#include <optional>

namespace pelu::logfiles {
namespace {

struct IndexCase {
    const char* name;
    std::optional<qint64> index;
};

// GoogleTest calls this to show a parameter in its messages; without it the struct would appear as
// raw bytes.
void PrintTo(const IndexCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ParseIndexTest, ReadsOnlyTheFileNamesOfTheSink)
{
    EXPECT_EQ(parseIndex(QString::fromUtf8(GetParam().name)), GetParam().index);
}

// Index 0 belongs to app.log, which has no number, so app.0.log is refused. The twenty nines
// exceed the qint64 maximum of 9223372036854775807 and give nullopt, not a wrapped or clipped
// index.
INSTANTIATE_TEST_SUITE_P(Names, ParseIndexTest,
                         ::testing::Values(IndexCase{"app.log", 0}, IndexCase{"app.1.log", 1},
                                           IndexCase{"app.42.log", 42}, IndexCase{"app.0.log", std::nullopt},
                                           IndexCase{"app.x.log", std::nullopt}, IndexCase{"app..log", std::nullopt},
                                           IndexCase{"app.-1.log", std::nullopt},
                                           IndexCase{"app.1.log.bak", std::nullopt},
                                           IndexCase{"other.log", std::nullopt},
                                           IndexCase{"app.99999999999999999999.log", std::nullopt}));

struct DayCase {
    const char* name;
    std::optional<QDate> date;
};

void PrintTo(const DayCase& c, std::ostream* os)
{
    *os << c.name;
}

class TryParseDayTest : public ::testing::TestWithParam<DayCase> {};

TEST_P(TryParseDayTest, ReadsThreeNumbersAsACalendarDate)
{
    EXPECT_EQ(tryParseDay(QString::fromUtf8(GetParam().name)), GetParam().date);
}

// Months and days out of range carry over instead of failing: month 13 of 2024 is January 2025, 30
// February 2024 is one day past the 29th and so 1 March, and day 0 of March is 29 February. A
// missing, extra or non-numeric part is refused.
INSTANTIATE_TEST_SUITE_P(Names, TryParseDayTest,
                         ::testing::Values(DayCase{"2024-03-15", QDate(2024, 3, 15)},
                                           DayCase{"2024-3-7", QDate(2024, 3, 7)},
                                           DayCase{"2024-13-01", QDate(2025, 1, 1)},
                                           DayCase{"2024-02-30", QDate(2024, 3, 1)},
                                           DayCase{"2024-03-00", QDate(2024, 2, 29)}, DayCase{"2024-03", std::nullopt},
                                           DayCase{"2024-03-15-old", std::nullopt}, DayCase{"notes", std::nullopt},
                                           DayCase{"2024-03-1x", std::nullopt}, DayCase{"2024--15", std::nullopt}));

TEST(LogLayoutTest, DayStringIsZeroPadded)
{
    EXPECT_EQ(dayString(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    EXPECT_EQ(dayString(QDate(987, 12, 31)), QStringLiteral("0987-12-31"));
}

TEST(LogLayoutTest, PathsUseOneSeparatorBetweenParts)
{
    EXPECT_EQ(appLogRoot(QStringLiteral("/home/u/Documents")), QStringLiteral("/home/u/Documents/logs/app"));
    EXPECT_EQ(coreLogDir(QStringLiteral("/home/u/Documents/")), QStringLiteral("/home/u/Documents/logs/core"));
    EXPECT_EQ(filePath(QStringLiteral("/d"), 0), QStringLiteral("/d/app.log"));
    EXPECT_EQ(filePath(QStringLiteral("/d"), 3), QStringLiteral("/d/app.3.log"));
}

} // namespace
} // namespace pelu::logfiles
