/*
 * Collects application and device facts and formats them as a boxed banner for the log.
 * getPackageInfo and getDeviceInfo fill a process-wide cache on first use and return copies of it;
 * getDeviceId builds on the latter, and printInfo awaits the facts and logs what bannerLines makes
 * of them. Name and version must be set on QCoreApplication before the first call, because later
 * changes are not picked up.
 */
#include "bridge/helpers/package_info_helper.h"

#include "foundation/app_logger.h"
#include "foundation/platform/platform_info.h"

#include <QCoreApplication>
#include <QStringList>

#ifndef PELU_PACKAGE_NAME
// Fallback for a build that does not define the macro. A definition has to be a quoted string
// literal, since QStringLiteral turns it into a UTF-16 literal at compile time.
#define PELU_PACKAGE_NAME "pelu-transfer"
#endif
#ifndef PELU_VERSION
#define PELU_VERSION "0.0.0"
#endif
#ifndef PELU_BUILD_NUMBER
#define PELU_BUILD_NUMBER "0"
#endif

namespace pelu {
namespace {

std::optional<PackageInfo>& cachedPackage()
{
    static std::optional<PackageInfo> value;
    return value;
}

std::optional<DeviceInfoFacts>& cachedDevice()
{
    static std::optional<DeviceInfoFacts> value;
    return value;
}

QString rule(const QString& left, const QString& right)
{
    return left + QString(58, QChar(0x2550)) + right; // 58 times "═"
}

QString row(const QString& label, const QString& value)
{
    // leftJustified pads to 36 characters but does not cut, so a longer value pushes the closing
    // border to the right.
    return label + value.leftJustified(36, QLatin1Char(' ')) + QStringLiteral("║");
}

} // namespace

QCoro::Task<PackageInfo> PackageInfoHelper::getPackageInfo()
{
    if (!cachedPackage()) {
        PackageInfo info;
        info.appName = QCoreApplication::applicationName();
        info.packageName = QStringLiteral(PELU_PACKAGE_NAME);
        // A version set on the application wins over the compiled-in one; with neither, the result
        // is "0.0.0".
        info.version = QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral(PELU_VERSION)
                                                                        : QCoreApplication::applicationVersion();
        info.buildNumber = QStringLiteral(PELU_BUILD_NUMBER);
        // A desktop build carries no signature and comes from no store.
        cachedPackage() = info;
    }
    co_return *cachedPackage();
}

QCoro::Task<DeviceInfoFacts> PackageInfoHelper::getDeviceInfo()
{
    if (!cachedDevice()) {
        const PlatformInfo& platform = PlatformInfo::instance();
        // The id is cached as the platform gives it, even when empty; the "Unknown" text is put in
        // by getDeviceId alone.
        cachedDevice() = DeviceInfoFacts{platform.deviceName(), platform.deviceId()};
    }
    co_return *cachedDevice();
}

QCoro::Task<QString> PackageInfoHelper::getDeviceId()
{
    const DeviceInfoFacts device = co_await getDeviceInfo();
    co_return device.deviceId.isEmpty() ? QStringLiteral("Unknown") : device.deviceId;
}

QStringList PackageInfoHelper::bannerLines(const PackageInfo& info, const QString& deviceId)
{
    // The outer line breaks are part of the first and last entries, so the list has 14 entries and
    // no blank ones. With the result of getPackageInfo the signature row has no value and the
    // store row shows "N/A", as neither field is filled there.
    return {
        QStringLiteral("\n") + rule(QStringLiteral("╔"), QStringLiteral("╗")),
        QStringLiteral("║                Application Information                   ║"),
        rule(QStringLiteral("╠"), QStringLiteral("╣")),
        row(QStringLiteral("║ App Name:        "), info.appName),
        row(QStringLiteral("║ Package Name:    "), info.packageName),
        row(QStringLiteral("║ Version:         "), info.version),
        row(QStringLiteral("║ Build Number:    "), info.buildNumber),
        row(QStringLiteral("║ Build Signature: "), info.buildSignature),
        row(QStringLiteral("║ Installer Store: "), info.installerStore.value_or(QStringLiteral("N/A"))),
        rule(QStringLiteral("╠"), QStringLiteral("╣")),
        QStringLiteral("║                   Device Information                     ║"),
        rule(QStringLiteral("╠"), QStringLiteral("╣")),
        row(QStringLiteral("║ Device ID:       "), deviceId),
        rule(QStringLiteral("╚"), QStringLiteral("╝")) + QStringLiteral("\n"),
    };
}

QCoro::Task<> PackageInfoHelper::printInfo()
{
    const PackageInfo info = co_await getPackageInfo();
    const QString deviceId = co_await getDeviceId();
    for (const QString& line : bannerLines(info, deviceId))
        logger().info(line);
}

} // namespace pelu
