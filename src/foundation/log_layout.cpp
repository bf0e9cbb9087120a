/*
 * Builds the paths of the log folders and files, and reads day and index back out of their names.
 * The folder functions build on each other through joinPath(). dayString() and filePath() produce
 * names that tryParseDay() and parseIndex() accept, so a change to one side of a pair needs the
 * same change to the other. The parsers answer nothing for foreign names instead of failing.
 */
#include "foundation/log_layout.h"

#include <QDir>
#include <QStringList>

namespace pelu::logfiles {

QString joinPath(const QString& base, std::initializer_list<QString> parts)
{
    QString path = base;
    for (const QString& part : parts) {
        // With an empty base the first part is taken as it is, so the result stays relative and
        // gains no leading slash.
        if (path.isEmpty()) {
            path = part;
        } else if (path.endsWith(QLatin1Char('/')) || path.endsWith(QDir::separator())) {
            path += part;
        } else {
            path += QLatin1Char('/') + part;
        }
    }
    return path;
}

QString logsRoot(const QString& documentsDir)
{
    return joinPath(documentsDir, {QString::fromLatin1(kLogsFolderName)});
}

QString coreLogDir(const QString& documentsDir)
{
    return joinPath(logsRoot(documentsDir), {QString::fromLatin1(kCoreFolderName)});
}

QString appLogRoot(const QString& documentsDir)
{
    return joinPath(logsRoot(documentsDir), {QString::fromLatin1(kAppFolderName)});
}

QString dayString(const QDate& date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

namespace {

// A non-empty run of ASCII digits that fits in an int.
std::optional<int> parseDecimal(QStringView text)
{
    // Nine digits give at most 999999999, which is below the int limit of 2147483647, so the sum
    // below cannot overflow.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        // Signs, spaces and non-ASCII digits are refused here.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

std::optional<QDate> tryParseDay(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('-'));
    if (parts.size() != 3)
        return std::nullopt;
    const auto year = parseDecimal(parts[0]);
    const auto month = parseDecimal(parts[1]);
    const auto day = parseDecimal(parts[2]);
    if (!year || !month || !day)
        return std::nullopt;
    // Roll over like the calendar: month 13 is January of the next year, day 0 the last day of
    // the month before.
    const QDate date = QDate(*year, 1, 1).addMonths(*month - 1).addDays(qint64(*day) - 1);
    // Example: "2024-02-30" starts at 1 January, moves to 1 February, then 29 days on to 1 March
    // 2024. Year 0 does not exist for QDate, so "0000-01-01" ends up here.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<qint64> parseIndex(const QString& fileName)
{
    static const QString kFirst = QStringLiteral("app.log");
    static const QString kPrefix = QStringLiteral("app.");
    static const QString kSuffix = QStringLiteral(".log");
    if (fileName == kFirst)
        return 0;
    if (!fileName.startsWith(kPrefix) || !fileName.endsWith(kSuffix))
        return std::nullopt;
    // Leaves at least one character for the index: "app..log" is exactly prefix plus suffix and is
    // refused.
    if (fileName.size() <= kPrefix.size() + kSuffix.size())
        return std::nullopt;
    const QStringView middle =
        QStringView(fileName).mid(kPrefix.size(), fileName.size() - kPrefix.size() - kSuffix.size());
    const auto index = parseDecimal(middle);
    // "app.0.log" is refused, because index 0 belongs to app.log alone.
    if (!index || *index <= 0)
        return std::nullopt;
    return *index;
}

QString filePath(const QString& folder, qint64 index)
{
    if (index == 0)
        return joinPath(folder, {QStringLiteral("app.log")});
    return joinPath(folder, {QStringLiteral("app.%1.log").arg(index)});
}

} // namespace pelu::logfiles
