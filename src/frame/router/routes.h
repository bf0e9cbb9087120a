#pragma once

#include <optional>

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include "core2host/ffi.pb.h"

namespace pelu {

// A location: a path and its query items, in order.
struct RouteLocation {
    QString path;
    QList<QPair<QString, QString>> query;

    static RouteLocation parse(const QString& location);
    // The first value of `name`, decoded; none when absent.
    std::optional<QString> queryValue(const QString& name) const;
};

// Decimal 64-bit integer with an optional leading "-"; anything else (other characters,
// no digit, out of range) gives none.
std::optional<qint64> parseStrictInt64(const QString& text);

// "media", "file", "directory" (exactly) give their category; anything else UNKNOWN.
core2host::TransferContentCategory parseTransferContentCategory(const std::optional<QString>& value);

struct DesktopRoutes {
    // "/transfer/detail/<id>" with the id in signed decimal, then "?category=media|file|directory"
    // for those three categories only.
    static QString transferDetailLocation(qint64 transferId,
                                          std::optional<core2host::TransferContentCategory> category = {});
    // Core ids are unsigned; they are held and written as signed 64-bit values.
    static QString transferDetailLocation(quint64 transferId,
                                          std::optional<core2host::TransferContentCategory> category = {})
    {
        return transferDetailLocation(qint64(transferId), category);
    }
};

// Route names of the shell's pages.
namespace RouteNames {
inline const QString home = QStringLiteral("home");
inline const QString send = QStringLiteral("send");
inline const QString receive = QStringLiteral("receive");
inline const QString me = QStringLiteral("me");
inline const QString transferDetail = QStringLiteral("transfer-detail");
} // namespace RouteNames

// What the route table makes of a location.
struct RouteMatch {
    QString name;     // one of RouteNames
    QString path;     // the location's path (without query)
    QString location; // the whole location
    // Page arguments: "focusTransferId" (decimal text, empty for none) for "receive";
    // "transferId" (decimal text) and "category" (int) for "transfer-detail".
    QVariantMap arguments;
    // For tests and C++ callers: the parsed values.
    std::optional<qint64> focusTransferId;
    qint64 transferId = 0;
    core2host::TransferContentCategory category = core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN;
};

// "/" redirects to this location.
inline const QString kInitialLocation = QStringLiteral("/home");

// Applies the redirect of "/" and matches the five page routes; none for a location that
// matches no route (the not-found page).
std::optional<RouteMatch> matchRoute(const QString& location);

} // namespace pelu
