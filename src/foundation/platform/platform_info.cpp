/*
 * Reports the name, id and operating system of this machine through one replaceable process-wide
 * provider. The provider sits in a function-local static, made on first use, and a mutex guards
 * both lookup and replacement. For the id and the version, the system provider falls back to a
 * second source when the first gives nothing usable.
 */
#include "foundation/platform/platform_info.h"

#include <QFile>
#include <QSysInfo>

#include <mutex>

namespace pelu {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PlatformInfo>& currentInfo()
{
    static std::shared_ptr<PlatformInfo> current = std::make_shared<SystemPlatformInfo>();
    return current;
}

} // namespace

PlatformInfo& PlatformInfo::instance()
{
    std::lock_guard lock(instanceMutex());
    return *currentInfo();
}

void PlatformInfo::setInstance(std::shared_ptr<PlatformInfo> info)
{
    std::lock_guard lock(instanceMutex());
    currentInfo() = info ? std::move(info) : std::make_shared<SystemPlatformInfo>();
}

SystemPlatformInfo::SystemPlatformInfo(QString machineIdPath) : machineIdPath_(std::move(machineIdPath)) {}

QString SystemPlatformInfo::deviceName() const
{
    return QSysInfo::machineHostName();
}

QString SystemPlatformInfo::deviceId() const
{
#ifndef Q_OS_WIN
    QFile file(machineIdPath_);
    // An empty path skips the file and goes straight to Qt's id; a file that cannot be opened or
    // holds only white space ends there too.
    if (!machineIdPath_.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromUtf8(file.readAll()).trimmed();
        if (!id.isEmpty())
            return id;
    }
#endif
    // On Windows this reads the MachineGuid of the registry.
    return QString::fromUtf8(QSysInfo::machineUniqueId()).trimmed();
}

QString SystemPlatformInfo::osName() const
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

QString SystemPlatformInfo::osVersion() const
{
    const QString product = QSysInfo::productVersion();
    // QSysInfo answers "unknown" when it cannot tell the product version, so that text counts as
    // missing.
    if (!product.isEmpty() && product != QLatin1String("unknown"))
        return product;
    return QSysInfo::kernelVersion();
}

} // namespace pelu
