#pragma once

#include "core2host/entity/record.pb.h"

#include "monitoring/rum_data.h"
#include <QString>

#include <cstdint>
#include <functional>

namespace pelu {

// Turns fetched transfer-record snapshots into milestone reports (start, pause, resume, cancel,
// fail, complete), each reported once on the change of status. Static; the table of transfers
// lives for the whole run and keeps at most 500 of them.
class TransferRumReporter {
public:
    TransferRumReporter() = delete;

    static constexpr int kMaxStates = 500;

    static void onReceiveRecord(const core2host_entity::ReceiveRecord& record);
    static void onSendRecord(const core2host_entity::SendRecord& record);

    // Where reports go: (name, dimensions, error level). Defaults to RumMonitor.
    using Sink = std::function<void(const QString& name, const RumData& data, bool error)>;
    static void setSinkForTesting(Sink sink);
    static void setClockForTesting(std::function<int64_t()> nowMs);
    static void resetForTesting();
    static bool _hasState(uint64_t transferId);
};

} // namespace pelu
