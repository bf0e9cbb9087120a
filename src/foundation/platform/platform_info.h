#pragma once

#include <QString>

#include <memory>

namespace pelu {

// Facts about this machine.
class PlatformInfo {
public:
    virtual ~PlatformInfo() = default;

    // The host name.
    virtual QString deviceName() const = 0;
    // A stable id of this machine (/etc/machine-id on Linux).
    virtual QString deviceId() const = 0;
    // "linux", "windows", "macos" or the lower-case kernel type.
    virtual QString osName() const = 0;
    virtual QString osVersion() const = 0;

    // The current implementation (the system one unless replaced).
    static PlatformInfo& instance();
    // Replaces the current implementation; null restores the system one.
    static void setInstance(std::shared_ptr<PlatformInfo> info);
};

class SystemPlatformInfo : public PlatformInfo {
public:
    explicit SystemPlatformInfo(QString machineIdPath = QStringLiteral("/etc/machine-id"));

    QString deviceName() const override;
    QString deviceId() const override;
    QString osName() const override;
    QString osVersion() const override;

private:
    QString machineIdPath_;
};

} // namespace pelu
