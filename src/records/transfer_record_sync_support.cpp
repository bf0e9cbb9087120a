/*
 * Runs the device list request under a time limit shared by the whole process and indexes the
 * answer by device id. The limit is read anew for each wait, so an override also reaches instances
 * that already exist.
 */
#include "records/transfer_record_sync_support.h"

#include "i18n/translations.h"

namespace pelu {
namespace {
std::optional<std::chrono::milliseconds>& timeoutOverride()
{
    static std::optional<std::chrono::milliseconds> value;
    return value;
}
} // namespace

std::chrono::milliseconds TransferRecordSyncSupport::timeout()
{
    return timeoutOverride().value_or(kDefaultTimeout);
}

void TransferRecordSyncSupport::setTimeoutForTesting(std::optional<std::chrono::milliseconds> timeout)
{
    // Passing std::nullopt clears the override and brings back the 5000 ms default; a wait already
    // running keeps the limit it began with.
    timeoutOverride() = timeout;
}

QCoro::Task<Result<core2host::Response_GetAllDeviceInfos>> TransferRecordSyncSupport::fetchDeviceInfos()
{
    core2host::Request_GetAllDeviceInfos request;
    request.set_homevisibleonly(false);
    co_return co_await withTimeout(caller_.getAllDeviceInfos(std::move(request)),
                                   t().errors().fetchDeviceListTimeout());
}

QHash<QString, core2host_entity::DeviceInfo>
TransferRecordSyncSupport::buildDeviceInfoMap(const core2host::Response_GetAllDeviceInfos& response)
{
    QHash<QString, core2host_entity::DeviceInfo> map;
    for (const auto& device : response.deviceinfos())
        map.insert(QString::fromStdString(device.deviceid()), device);
    return map;
}

} // namespace pelu
