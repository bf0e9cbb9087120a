/*
 * Derives the collector addresses from a base address and turns the client's data into the text
 * that requests carry. A config feeds the bean, whose ordered map becomes the query string; logs,
 * events and loose QVariant values become JSON. The event emitter, which calls listeners by name
 * in the caller's thread, is here too.
 */
#include "monitoring/halvo_types.h"

#include <QUrl>

#include "monitoring/rum_config.h"

namespace pelu::halvo {

QString regionBaseUrl(RumRegion region)
{
    switch (region) {
    case RumRegion::china: return RumConfig::collectorBaseUrl();
    }
    // Reached only by a value outside the enum. With no `default` above, compilers that check enum
    // switches can report a region added without a case.
    return {};
}

// Delegates first, so the identifier and addresses are set before the body runs. With no file
// configured the list stays empty.
Config::Config(RumRegion region, QString appVersion)
    : Config(RumConfig::rumReportId(), regionBaseUrl(region), std::move(appVersion))
{
    const QString caFile = RumConfig::collectorCaFile();
    if (!caFile.isEmpty())
        caCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
}

// Paths are appended as they are, so the base address must not end in a slash: base B gives
// B/collect/pv.
Config::Config(QString id_, const QString& baseUrl, QString version_)
    : id(std::move(id_)), version(std::move(version_)), url(baseUrl + QStringLiteral("/collect")),
      whiteListUrl(baseUrl + QStringLiteral("/collect/whitelist")), pvUrl(baseUrl + QStringLiteral("/collect/pv")),
      eventUrl(baseUrl + QStringLiteral("/collect/events")),
      performanceUrl(baseUrl + QStringLiteral("/speed/performance"))
{
}

Bean Bean::fromConfig(const Config& config, qint64 nowMs)
{
    Bean bean;
    bean.id = config.id;
    bean.uin = config.uin;
    bean.version = config.version.isEmpty() ? QStringLiteral("0") : config.version;
    bean.ext1 = config.ext1;
    bean.ext2 = config.ext2;
    bean.ext3 = config.ext3;
    // The session is named after the creation time: 1500 gives "session-1500". Later refreshes
    // from the config keep it.
    bean.sessionId = QStringLiteral("session-") + QString::number(nowMs);
    return bean;
}

void Bean::modifyValByConfig(const Config& config)
{
    id = config.id;
    uin = config.uin;
    aid = config.aid;
    // An empty version goes out as "0" until a refresh finds one in the config.
    version = config.version.isEmpty() ? QStringLiteral("0") : config.version;
    netType = 100;
    ext1 = config.ext1;
    ext2 = config.ext2;
    ext3 = config.ext3;
}

namespace {
QVariant optionalValue(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant();
}
} // namespace

// The order of this list is the order of the parameters in the query.
QList<QPair<QString, QVariant>> Bean::toMap() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("aid"), aid},
            {QStringLiteral("uin"), uin},
            {QStringLiteral("version"), version},
            {QStringLiteral("netType"), netType},
            {QStringLiteral("ext1"), optionalValue(ext1)},
            {QStringLiteral("ext2"), optionalValue(ext2)},
            {QStringLiteral("ext3"), optionalValue(ext3)},
            {QStringLiteral("sessionId"), sessionId},
            {QStringLiteral("platform"), platform}};
}

QString encodeQueryComponent(const QString& text)
{
    QByteArray encoded = QUrl::toPercentEncoding(text);
    // A real plus sign is already "%2B" and a percent sign "%25" at this point, so each "%20"
    // stands for a space: "a b+c" becomes "a+b%2Bc".
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

QString Bean::toString() const
{
    QStringList pairs;
    for (const auto& [name, value] : toMap()) {
        // Unset and empty values both end up as the bare name: id "7" with an empty aid starts the
        // query with "id=7&aid".
        const QString text = value.isValid() ? value.toString() : QString();
        pairs << (text.isEmpty() ? encodeQueryComponent(name)
                                 : encodeQueryComponent(name) + QLatin1Char('=') + encodeQueryComponent(text));
    }
    return pairs.join(QLatin1Char('&'));
}

namespace {
// Normal logs write an unset dimension as null, whereas events use the helper below and write an
// empty string.
Json optionalJson(const std::optional<QString>& value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}
std::string orEmpty(const std::optional<QString>& value)
{
    return value ? value->toStdString() : std::string();
}
} // namespace

Json NormalLog::toMap() const
{
    return Json{{"msg", msg},
                {"level", level.toStdString()},
                {"ext1", optionalJson(ext1)},
                {"ext2", optionalJson(ext2)},
                {"ext3", optionalJson(ext3)}};
}

Json EventLog::toMap() const
{
    return Json{{"name", name.toStdString()},
                {"ext1", orEmpty(ext1)},
                {"ext2", orEmpty(ext2)},
                {"ext3", orEmpty(ext3)},
                {"from", ""}};
}

void EventEmitter::on(const QString& name, Listener listener)
{
    listeners_[name].append(std::move(listener));
}

void EventEmitter::emitEvent(const QString& name, const QVariant& a, const QVariant& b)
{
    const auto it = listeners_.constFind(name);
    if (it == listeners_.constEnd())
        return;
    // Iterates over a copy, so a listener may register others or clear the emitter during the
    // call; such changes take effect from the next event on.
    const QList<Listener> copy = *it;
    for (const Listener& listener : copy)
        listener(a, b);
}

void EventEmitter::clear()
{
    listeners_.clear();
}

namespace {
// Keys keep the order of iteration: sorted for a QVariantMap, unspecified for a QVariantHash.
template <typename Map> Json objectJson(const Map& source)
{
    Json map = Json::object();
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        map[it.key().toStdString()] = toJson(it.value());
    return map;
}
} // namespace

// Containers are converted recursively. Signed and unsigned integers take separate paths, so an
// unsigned 64-bit value above the signed maximum keeps its value.
Json toJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QVariant& item : value.toList())
            list.push_back(toJson(item));
        return list;
    }
    case QMetaType::QVariantMap: return objectJson(value.toMap());
    case QMetaType::QVariantHash: return objectJson(value.toHash());
    // Strings arrive here, as does every type not listed above; one that QVariant cannot convert
    // to text gives an empty string.
    default: return value.toString().toStdString();
    }
}

} // namespace pelu::halvo
