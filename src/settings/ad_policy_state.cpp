/*
 * Converts the policy state to and from JSON, and to text for display. Reading is strict: a
 * required field that is missing or of the wrong type throws, and no partly filled state is
 * returned. The optional dates may be absent or null, which is also how unset dates are written.
 * Both directions share the same key names, so a key must be renamed in both places.
 */
#include "settings/ad_policy_state.h"

#include <QTimeZone>

namespace pelu {

namespace {

using Json = nlohmann::ordered_json;

// Accepts what an ISO 8601 parser takes: date, date and time (with "T" or a blank),
// optional fraction and zone; a zoned time is moved to local time.
std::optional<QDateTime> parseIsoDate(const QString& text)
{
    QString t = text.trimmed();
    // Index 10 is the place right after a ten-character date: "2026-03-07 09:05:02" gets its "T"
    // there, while a bare date is too short to be touched.
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    QDateTime parsed = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        const QDate date = QDate::fromString(t, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        // Uses the first valid moment of that day in local time, which is not midnight where a
        // clock change skips it.
        parsed = date.startOfDay();
    }
    // The instant stays the same: "2026-03-07T09:05:02Z" becomes 17:05:02 on a machine at UTC+8.
    if (parsed.timeSpec() != Qt::LocalTime)
        parsed = parsed.toLocalTime();
    return parsed;
}

std::optional<QDateTime> readDate(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (it->is_string()) {
        if (auto date = parseIsoDate(QString::fromStdString(it->get<std::string>())))
            return date;
    }
    // Reached by a value that is not a string and by text that is not a date; only absent and null
    // count as unset.
    throw AdPolicyFormatError(std::string("Invalid date field: ") + key);
}

qint64 readInt(const Json& json, const char* key)
{
    // Unlike a date, a missing number is an error. A fraction such as 3.0 is rejected too, since
    // the JSON library stores it as floating point.
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) {
        throw AdPolicyFormatError(std::string("Invalid integer field: ") + key);
    }
    // The library keeps non-negative parsed integers as unsigned. 9223372036854775808 is one above
    // the signed maximum and would turn negative in the cast, so it is refused first.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max())) {
            throw AdPolicyFormatError(std::string("Invalid integer field: ") + key);
        }
        return qint64(value);
    }
    return it->get<qint64>();
}

Json dateJson(const std::optional<QDateTime>& date)
{
    // Becomes JSON null, which readDate takes back as an unset date.
    if (!date)
        return nullptr;
    return adPolicyDateText(*date).toStdString();
}

QString dateString(const std::optional<QDateTime>& date)
{
    return date ? adPolicyDateText(*date) : QStringLiteral("null");
}

} // namespace

QString adPolicyDateText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

AdPolicyState AdPolicyState::initial(const QDateTime& now)
{
    AdPolicyState state;
    state.firstInstallDate = now;
    // Milliseconds since the epoch as decimal text, so a time 1.5 seconds after it gives "1500".
    state.sessionId = QString::number(now.toMSecsSinceEpoch());
    return state;
}

AdPolicyState AdPolicyState::fromJson(const Json& json)
{
    // Anything but an object is read as an empty one and so fails the required-field check below
    // with AdPolicyFormatError. The empty object is a named local because map may refer to it
    // until the end.
    const Json empty = Json::object();
    const Json& map = json.is_object() ? json : empty;
    AdPolicyState state;
    const auto firstInstall = readDate(map, "firstInstallDate");
    const auto session = map.find("sessionId");
    if (!firstInstall || session == map.end() || !session->is_string()) {
        throw AdPolicyFormatError("Invalid persisted ad policy state");
    }
    state.firstInstallDate = *firstInstall;
    state.totalTransferCount = readInt(map, "totalTransferCount");
    state.lastInterstitialTransferIndex = readInt(map, "lastInterstitialTransferIndex");
    state.lastInterstitialShownAt = readDate(map, "lastInterstitialShownAt");
    state.lastAppOpenShownAt = readDate(map, "lastAppOpenShownAt");
    state.lastAdShownAt = readDate(map, "lastAdShownAt");
    state.sessionAdCount = readInt(map, "sessionAdCount");
    state.sessionId = QString::fromStdString(session->get<std::string>());
    return state;
}

Json AdPolicyState::toJson() const
{
    Json json = Json::object();
    json["firstInstallDate"] = adPolicyDateText(firstInstallDate).toStdString();
    json["totalTransferCount"] = totalTransferCount;
    json["lastInterstitialTransferIndex"] = lastInterstitialTransferIndex;
    json["lastInterstitialShownAt"] = dateJson(lastInterstitialShownAt);
    json["lastAppOpenShownAt"] = dateJson(lastAppOpenShownAt);
    json["lastAdShownAt"] = dateJson(lastAdShownAt);
    json["sessionAdCount"] = sessionAdCount;
    json["sessionId"] = sessionId.toStdString();
    return json;
}

QString AdPolicyState::toString() const
{
    // sessionId is inserted last because it can hold any stored text: a "%1" inside it would be
    // taken for a placeholder by a later arg() call.
    return QStringLiteral("AdPolicyState(firstInstallDate: %1, totalTransferCount: %2, "
                          "lastInterstitialTransferIndex: %3, lastInterstitialShownAt: %4, "
                          "lastAppOpenShownAt: %5, lastAdShownAt: %6, sessionAdCount: %7, "
                          "sessionId: %8)")
        .arg(adPolicyDateText(firstInstallDate))
        .arg(totalTransferCount)
        .arg(lastInterstitialTransferIndex)
        .arg(dateString(lastInterstitialShownAt), dateString(lastAppOpenShownAt), dateString(lastAdShownAt))
        .arg(sessionAdCount)
        .arg(sessionId);
}

QString AdPolicyConfig::toString() const
{
    return QStringLiteral("AdPolicyConfig(minInstallAge: %1ms)").arg(minInstallAge.count());
}

} // namespace pelu
