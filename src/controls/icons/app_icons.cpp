/*
 * Picks the icon name for a device platform, for C++ callers and, through AppIconNames, for QML.
 */
#include "controls/icons/app_icons.h"

namespace pelu {

QString PlatformHelper::toIcon(std::optional<core2host_entity::DevicePlatform> platform)
{
    if (!platform)
        return AppIcons::genericDevice;
    // Switching on the int lets values outside the enum reach the default branch.
    switch (int(*platform)) {
    case core2host_entity::PLATFORM_ANDROID:
    case core2host_entity::PLATFORM_IOS: return AppIcons::smartphone;
    case core2host_entity::PLATFORM_LINUX:
    case core2host_entity::PLATFORM_MACOS: return AppIcons::laptop;
    case core2host_entity::PLATFORM_WINDOWS: return AppIcons::desktop;
    case core2host_entity::PLATFORM_WEB: return AppIcons::web;
    default: return AppIcons::genericDevice;
    }
}

QString AppIconNames::platformIcon(int platform) const
{
    // Picks the int overload, which accepts unlisted values.
    return PlatformHelper::toIcon(platform);
}

} // namespace pelu
