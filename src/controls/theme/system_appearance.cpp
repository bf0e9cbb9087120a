/*
 * Asks the desktop portal over D-Bus for its colour-scheme setting and keeps the answer as one
 * boolean. The constructor subscribes to changes and then sends an asynchronous read. Both paths
 * unwrap the value and end in apply(), the one place that changes `dark_`, which emits
 * darkChanged() only when the answer flips. Until a reply or signal arrives the source reports
 * light.
 */
#include "controls/theme/system_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace pelu {

namespace {
constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";
constexpr auto kNamespace = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";

// The portal wraps the value in one or two variants depending on the method.
uint unwrapUint(QVariant value)
{
    // A 1 inside two nested variants takes two passes to reach; the limit of three bounds the
    // loop. A value that is no number then becomes 0, which maps to light.
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
        value = value.value<QDBusVariant>().variant();
    }
    return value.toUInt();
}
} // namespace

PortalAppearanceSource::PortalAppearanceSource(QObject* parent) : SystemAppearanceSource(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read is sent, so a change made while the read is under way is not
    // missed.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readInitial();
}

void PortalAppearanceSource::readInitial()
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface), QStringLiteral("Read"));
    message << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusPendingReply<QVariant> reply = *call;
        // After an error or the 3000 ms timeout `dark_` keeps the value it had.
        if (reply.isError())
            return;
        apply(unwrapUint(reply.value()));
    });
}

void PortalAppearanceSource::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    // The signal carries changes of other portal settings too, so both names must match.
    if (nameSpace != QLatin1String(kNamespace) || key != QLatin1String(kKey))
        return;
    apply(unwrapUint(value.variant()));
}

void PortalAppearanceSource::apply(uint value)
{
    const bool dark = isDarkColorScheme(value);
    if (dark == dark_)
        return;
    dark_ = dark;
    emit darkChanged();
}

} // namespace pelu
