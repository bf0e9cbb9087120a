#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pelu {

// The name under which this computer is shown to other devices.
class DeviceNameHelper {
public:
    DeviceNameHelper() = delete;

    // Longest normalised name, in code points.
    static constexpr int kMaxCodePoints = 40;

    // Trims, folds every run of white space into one blank and, above kMaxCodePoints code points,
    // cuts at the last grapheme-cluster boundary at or before that many code points.
    static QString normalize(const QString& name);
    // The platform's device name (the host name on Linux), normalised; empty on any failure.
    static QCoro::Task<QString> getSystemDeviceName();
};

} // namespace pelu
