#pragma once

#include <optional>

#include <QString>

#include "core2host/entity/device.pb.h"

namespace pelu {

// Names of the stroke icons under assets/icons (file name without ".svg").
namespace AppIcons {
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
inline const QString close = QStringLiteral("x");
inline const QString smartphone = QStringLiteral("smartphone");
inline const QString laptop = QStringLiteral("laptop");
inline const QString desktop = QStringLiteral("monitor");
inline const QString web = QStringLiteral("globe");
inline const QString genericDevice = QStringLiteral("tablet-smartphone");
} // namespace AppIcons

struct PlatformHelper {
    // Icon of a device's platform; none or an unknown value gives the generic device.
    static QString toIcon(std::optional<core2host_entity::DevicePlatform> platform);
    static QString toIcon(int platform)
    {
        return toIcon(std::optional<core2host_entity::DevicePlatform>(core2host_entity::DevicePlatform(platform)));
    }
};

} // namespace pelu
