#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace pelu {

struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;
    QString buildSignature;
    std::optional<QString> installerStore;
};

struct DeviceInfoFacts {
    QString deviceName;
    QString deviceId;
};

// Application and device information, read once per process, and the information banner.
class PackageInfoHelper {
public:
    PackageInfoHelper() = delete;

    static QCoro::Task<PackageInfo> getPackageInfo();
    static QCoro::Task<DeviceInfoFacts> getDeviceInfo();
    // The platform's device id, "Unknown" when it has none.
    static QCoro::Task<QString> getDeviceId();
    // Writes the banner into the application log, one info line per row.
    static QCoro::Task<> printInfo();

    // The banner's rows as printInfo writes them.
    static QStringList bannerLines(const PackageInfo& info, const QString& deviceId);
};

} // namespace pelu
