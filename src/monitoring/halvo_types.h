#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>

#include "foundation/timing/timer_source.h"

namespace pelu::halvo {

using Json = nlohmann::ordered_json;

// Collector regions; each carries the collector's base address.
enum class RumRegion { china };

// The base address of a region (a build setting).
QString regionBaseUrl(RumRegion region);

// The client's configuration.
struct Config {
    // The report identifier and base address of the region, and the application version
    // (empty: read from the package information later).
    Config(RumRegion region, QString version);
    // The same for a given identifier and collector base address.
    Config(QString id, const QString& baseUrl, QString version);

    QString id;
    QString uin;
    QString version;
    QString aid;
    int networkType = 100;
    QString url;
    QString whiteListUrl;
    QString pvUrl;
    QString eventUrl;
    QString performanceUrl;
    std::optional<QString> ext1;
    std::optional<QString> ext2;
    std::optional<QString> ext3;
    // Extra certificate authorities trusted for the collector (beside the system ones).
    QList<QSslCertificate> caCertificates;
    // The clock of the client's delays and request deadlines; null: the system's.
    TimerSource* timers = nullptr;
};

// The query parameters of every request.
struct Bean {
    QString id;
    QString aid;
    QString uin;
    QString version;
    int netType = 100;
    std::optional<QString> ext1;
    std::optional<QString> ext2;
    std::optional<QString> ext3;
    QString sessionId;
    int platform = 3;

    static Bean fromConfig(const Config& config, qint64 nowMs);
    // Refreshes everything from the config except "sessionId" and "platform".
    void modifyValByConfig(const Config& config);
    // The parameters in order; a none value is an invalid QVariant.
    QList<QPair<QString, QVariant>> toMap() const;
    // The URL query: name=value pairs joined by "&", a pair with no or an empty value written
    // as the name alone; both percent-encoded as query components (a space as "+").
    QString toString() const;
};

// Percent-encodes a URL query component (UTF-8; letters, digits and "-._~" stay; a space
// becomes "+").
QString encodeQueryComponent(const QString& text);

enum class Method { GET, POST };

// One request.
struct Options {
    QString url;
    QString data;
    Method method = Method::GET;
    QString contentType = QStringLiteral("application/json");
    QString type;
};

// A collector's answer.
struct Response {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Why a request failed: the refusing answer, or the error of a request that got none.
struct Failure {
    std::optional<Response> response;
    QString error;
};

// One normal report: `msg` is the report item, or its JSON text once formatted.
struct NormalLog {
    Json msg;
    QString level;
    std::optional<QString> ext1 = std::nullopt;
    std::optional<QString> ext2 = std::nullopt;
    std::optional<QString> ext3 = std::nullopt;

    Json toMap() const;
};

// One named event.
struct EventLog {
    QString name;
    std::optional<QString> ext1 = std::nullopt;
    std::optional<QString> ext2 = std::nullopt;
    std::optional<QString> ext3 = std::nullopt;

    Json toMap() const;
};

// Listeners by event name, called in registration order.
class EventEmitter {
public:
    using Listener = std::function<void(const QVariant&, const QVariant&)>;

    void on(const QString& name, Listener listener);
    // ("emit" is a Qt keyword.)
    void emitEvent(const QString& name, const QVariant& a = {}, const QVariant& b = {});
    void clear();

private:
    QHash<QString, QList<Listener>> listeners_;
};

// The text form of a report value in JSON.
Json toJson(const QVariant& value);

} // namespace pelu::halvo
