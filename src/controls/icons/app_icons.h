/*
 * Keeps the icon names in one place for C++ and QML. The constants in the AppIcons namespace hold
 * the strings, and AppIconNames exposes them to QML as constant properties whose getters return
 * those same constants. PlatformHelper chooses among them for a device platform, and
 * platformIcon() makes that choice available to QML.
 */
#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core2host/entity/device.pb.h"

namespace pelu {

// Names of the stroke icons under assets/icons (file name without ".svg").
namespace AppIcons {
// Each value must match a file name exactly, while the constant is named after its use. Another
// drawing for the same use therefore needs a change of the string here and none in the callers.
inline const QString transfer = QStringLiteral("arrow-left-right");
inline const QString sent = QStringLiteral("send");
inline const QString received = QStringLiteral("arrow-down-to-line");
inline const QString me = QStringLiteral("user");
inline const QString circleCheck = QStringLiteral("circle-check");
inline const QString circleAlert = QStringLiteral("circle-alert");
inline const QString info = QStringLiteral("info");
inline const QString triangleAlert = QStringLiteral("triangle-alert");
inline const QString trash = QStringLiteral("trash-2");
inline const QString clipboardCopy = QStringLiteral("clipboard-copy");
// The use and the file name can differ widely: `close` gives "x", as `desktop` gives "monitor"
// below.
inline const QString close = QStringLiteral("x");
inline const QString smartphone = QStringLiteral("smartphone");
inline const QString laptop = QStringLiteral("laptop");
inline const QString desktop = QStringLiteral("monitor");
inline const QString web = QStringLiteral("globe");
// Also the fallback of PlatformHelper::toIcon().
inline const QString genericDevice = QStringLiteral("tablet-smartphone");
inline const QString check = QStringLiteral("check");
inline const QString chevronDown = QStringLiteral("chevron-down");
inline const QString incomingFile = QStringLiteral("file-down");
} // namespace AppIcons

// The same names for QML, as the AppIcons singleton.
class AppIconNames : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppIcons)
    QML_SINGLETON
    Q_PROPERTY(QString transfer READ transfer CONSTANT)
    Q_PROPERTY(QString sent READ sent CONSTANT)
    Q_PROPERTY(QString received READ received CONSTANT)
    Q_PROPERTY(QString me READ me CONSTANT)
    Q_PROPERTY(QString circleCheck READ circleCheck CONSTANT)
    Q_PROPERTY(QString circleAlert READ circleAlert CONSTANT)
    Q_PROPERTY(QString info READ info CONSTANT)
    Q_PROPERTY(QString triangleAlert READ triangleAlert CONSTANT)
    Q_PROPERTY(QString trash READ trash CONSTANT)
    Q_PROPERTY(QString clipboardCopy READ clipboardCopy CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)
    Q_PROPERTY(QString smartphone READ smartphone CONSTANT)
    Q_PROPERTY(QString laptop READ laptop CONSTANT)
    Q_PROPERTY(QString desktop READ desktop CONSTANT)
    Q_PROPERTY(QString web READ web CONSTANT)
    Q_PROPERTY(QString genericDevice READ genericDevice CONSTANT)
    Q_PROPERTY(QString check READ check CONSTANT)
    Q_PROPERTY(QString chevronDown READ chevronDown CONSTANT)
    Q_PROPERTY(QString incomingFile READ incomingFile CONSTANT)
public:
    using QObject::QObject;
    // A new icon needs a constant above, a Q_PROPERTY and a getter here; without the last two QML
    // cannot see it. The properties are CONSTANT and have no change signal, so a getter must keep
    // returning the same value.
    static QString transfer() { return AppIcons::transfer; }
    static QString sent() { return AppIcons::sent; }
    static QString received() { return AppIcons::received; }
    static QString me() { return AppIcons::me; }
    static QString circleCheck() { return AppIcons::circleCheck; }
    static QString circleAlert() { return AppIcons::circleAlert; }
    static QString info() { return AppIcons::info; }
    static QString triangleAlert() { return AppIcons::triangleAlert; }
    static QString trash() { return AppIcons::trash; }
    static QString clipboardCopy() { return AppIcons::clipboardCopy; }
    static QString close() { return AppIcons::close; }
    static QString smartphone() { return AppIcons::smartphone; }
    static QString laptop() { return AppIcons::laptop; }
    static QString desktop() { return AppIcons::desktop; }
    static QString web() { return AppIcons::web; }
    static QString genericDevice() { return AppIcons::genericDevice; }
    static QString check() { return AppIcons::check; }
    static QString chevronDown() { return AppIcons::chevronDown; }
    // The icon of a device platform value.
    Q_INVOKABLE QString platformIcon(int platform) const;
    static QString incomingFile() { return AppIcons::incomingFile; }
};

// Holds no state. Both overloads end in the same switch, so the mapping is written once.
struct PlatformHelper {
    // Icon of a device's platform; none or an unknown value gives the generic device.
    static QString toIcon(std::optional<core2host_entity::DevicePlatform> platform);
    // Takes a raw number without a range check; an unlisted one ends at the generic device.
    static QString toIcon(int platform)
    {
        // The optional is spelled out to select the other overload. A bare enum value would
        // convert to int more readily than to an optional, and this function would call itself
        // without end.
        return toIcon(std::optional<core2host_entity::DevicePlatform>(core2host_entity::DevicePlatform(platform)));
    }
};

} // namespace pelu
