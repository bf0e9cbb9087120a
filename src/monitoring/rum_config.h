#pragma once

#include <QString>

namespace pelu {

// Build settings of the monitoring client (CMake cache variables, empty by default).
struct RumConfig {
    // Identifier of the monitoring project; empty: no monitoring.
    static QString rumReportId();
    // Base address of the collector, for example https://rum.example.net.
    static QString collectorBaseUrl();
    // PEM file of extra certificate authorities trusted for the collector; empty: none.
    static QString collectorCaFile();
};

} // namespace pelu
