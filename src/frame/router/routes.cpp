/*
 * Turns location strings into typed route matches and builds the location of a transfer's detail
 * page. matchRoute splits its input with RouteLocation::parse, redirects the root path, then
 * compares the path with the known pages and fills both the argument map and the typed fields. Ids
 * pass through the strict integer parser: an unusable detail id makes the whole location match
 * nothing, while an unusable focus id is dropped and the page still matches.
 */
#include "frame/router/routes.h"

#include <limits>

#include <QUrl>

namespace pelu {

RouteLocation RouteLocation::parse(const QString& location)
{
    RouteLocation result;
    QString rest = location;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    // The fragment is cut first, so a "?" inside it starts no query: "/me#a?b=1" gives the path
    // "/me" and no items.
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    result.path = q >= 0 ? rest.left(q) : rest;
    if (result.path.isEmpty())
        result.path = QStringLiteral("/");
    if (q < 0)
        return result;
    const QString query = rest.mid(q + 1);
    for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Splits at the first "=", so "a=b=c" gives the value "b=c"; an item without "=" becomes a
        // key with an empty value.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        QString key = eq >= 0 ? item.left(eq) : item;
        QString value = eq >= 0 ? item.mid(eq + 1) : QString();
        // Plus signs become spaces before percent-decoding, so an encoded plus survives: "a%2Bb+c"
        // gives "a+b c".
        key.replace(QLatin1Char('+'), QLatin1Char(' '));
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        result.query.append({QUrl::fromPercentEncoding(key.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8())});
    }
    return result;
}

std::optional<QString> RouteLocation::queryValue(const QString& name) const
{
    for (const auto& [key, value] : query) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

std::optional<qint64> parseStrictInt64(const QString& text)
{
    qsizetype i = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        i = 1;
    if (i >= text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    qint64 value = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests the next step before taking it, since signed overflow is undefined. Division
        // rounds toward zero, which makes the limit exact: at -922337203685477580 a digit 8 has
        // that same value as its limit and reaches the minimum, while a digit 9 has the limit
        // -922337203685477579 and is refused.
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart: "9223372036854775808" gets this far without its
    // sign and must be refused before the negation.
    if (value == kMin)
        return std::nullopt;
    return -value;
}

core2host::TransferContentCategory parseTransferContentCategory(const std::optional<QString>& value)
{
    if (value == QStringLiteral("media"))
        return core2host::TRANSFER_CONTENT_CATEGORY_MEDIA;
    if (value == QStringLiteral("file"))
        return core2host::TRANSFER_CONTENT_CATEGORY_FILE;
    if (value == QStringLiteral("directory"))
        return core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY;
    return core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN;
}

// An unsigned id above the signed range arrives here negative, so the largest one gives
// "/transfer/detail/-1", which matchRoute reads back as -1.
QString DesktopRoutes::transferDetailLocation(qint64 transferId,
                                              std::optional<core2host::TransferContentCategory> category)
{
    QString location = QStringLiteral("/transfer/detail/") + QString::number(transferId);
    if (category) {
        switch (*category) {
        case core2host::TRANSFER_CONTENT_CATEGORY_MEDIA: location += QStringLiteral("?category=media"); break;
        case core2host::TRANSFER_CONTENT_CATEGORY_FILE: location += QStringLiteral("?category=file"); break;
        case core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY: location += QStringLiteral("?category=directory"); break;
        default: break;
        }
    }
    return location;
}

std::optional<RouteMatch> matchRoute(const QString& rawLocation)
{
    RouteLocation parsed = RouteLocation::parse(rawLocation);
    QString location = rawLocation;
    // An empty path was parsed as "/", so "" and "?a=1" are redirected too. The redirect replaces
    // the whole location, and with it any query.
    if (parsed.path == QStringLiteral("/")) {
        location = kInitialLocation;
        parsed = RouteLocation::parse(location);
    }
    RouteMatch match;
    match.path = parsed.path;
    match.location = location;
    const QString& path = parsed.path;
    if (path == QStringLiteral("/home")) {
        match.name = RouteNames::home;
    } else if (path == QStringLiteral("/send")) {
        match.name = RouteNames::send;
    } else if (path == QStringLiteral("/me")) {
        match.name = RouteNames::me;
    } else if (path == QStringLiteral("/receive")) {
        match.name = RouteNames::receive;
        if (auto value = parsed.queryValue(QStringLiteral("focusTransferId"))) {
            match.focusTransferId = parseStrictInt64(*value);
        }
        match.arguments.insert(QStringLiteral("focusTransferId"),
                               match.focusTransferId ? QString::number(*match.focusTransferId) : QString());
    } else if (path.startsWith(QStringLiteral("/transfer/detail/"))) {
        const QString segment = path.mid(int(qstrlen("/transfer/detail/")));
        // Checked before decoding, so the id has to be the last path segment. An empty segment
        // passes here and fails in the parser.
        if (segment.contains(QLatin1Char('/')))
            return std::nullopt;
        const auto id = parseStrictInt64(QUrl::fromPercentEncoding(segment.toUtf8()));
        if (!id)
            return std::nullopt;
        match.name = RouteNames::transferDetail;
        match.transferId = *id;
        match.category = parseTransferContentCategory(parsed.queryValue(QStringLiteral("category")));
        // Passed as text because a JavaScript number cannot hold every 64-bit integer exactly.
        match.arguments.insert(QStringLiteral("transferId"), QString::number(*id));
        match.arguments.insert(QStringLiteral("category"), int(match.category));
    } else {
        return std::nullopt;
    }
    return match;
}

} // namespace pelu
