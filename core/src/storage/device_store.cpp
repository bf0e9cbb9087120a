#include "device_store.h"

#include "common/device_names.h"
#include "core_log.h"
#include "database.h"

namespace pelu::core {
namespace {

const char kTag[] = "devices";
const char kColumns[] = "device_id, device_name, user_name, platform, app_version, last_connected, removed";

DeviceRecord rowToRecord(const Statement& st)
{
    DeviceRecord r;
    r.deviceId = st.textAt(0);
    r.deviceName = peerDeviceName(st.textAt(1));
    r.userName = st.textAt(2);
    r.platform = static_cast<int>(st.int64At(3));
    r.appVersion = st.textAt(4);
    r.lastConnected = st.int64At(5);
    r.removed = st.int64At(6) != 0;
    return r;
}

} // namespace

std::optional<DeviceRecord> DeviceStore::find(const QString& deviceId) const
{
    Statement st = db_->prepare(QStringLiteral("SELECT %1 FROM devices WHERE device_id = ?1")
                                    .arg(QLatin1String(kColumns))
                                    .toUtf8()
                                    .constData());
    st.bind(1, deviceId);
    if (st.next())
        return rowToRecord(st);
    return std::nullopt;
}

QList<DeviceRecord> DeviceStore::all(bool includeRemoved) const
{
    const QString sql =
        QStringLiteral("SELECT %1 FROM devices %2 ORDER BY device_name, device_id")
            .arg(QLatin1String(kColumns), includeRemoved ? QString() : QStringLiteral("WHERE removed = 0"));
    Statement st = db_->prepare(sql.toUtf8().constData());
    QList<DeviceRecord> out;
    while (st.next())
        out.append(rowToRecord(st));
    return out;
}

DeviceStore::Change DeviceStore::upsert(const QString& deviceId, const QString& name, int platform,
                                        const QString& appVersion)
{
    const auto existing = find(deviceId);
    Statement st = db_->prepare(
        "INSERT INTO devices(device_id, device_name, platform, app_version, removed) VALUES(?1, ?2, ?3, ?4, 0) "
        "ON CONFLICT(device_id) DO UPDATE SET device_name = excluded.device_name, "
        "platform = excluded.platform, app_version = excluded.app_version, removed = 0");
    st.bind(1, deviceId).bind(2, name).bind(3, int64_t(platform)).bind(4, appVersion);
    if (!st.run()) {
        logError(kTag, QStringLiteral("cannot store device %1: %2").arg(deviceId, db_->lastError()));
        return Change::Same;
    }
    if (!existing)
        return Change::New;
    if (existing->deviceName != name || existing->platform != platform || existing->appVersion != appVersion)
        return Change::Changed;
    return Change::Same;
}

void DeviceStore::touch(const QString& deviceId, qint64 msecs)
{
    Statement st = db_->prepare("UPDATE devices SET last_connected = ?2 WHERE device_id = ?1");
    st.bind(1, deviceId).bind(2, int64_t(msecs));
    if (!st.run())
        logError(kTag, QStringLiteral("cannot store the connection time of %1: %2").arg(deviceId, db_->lastError()));
}

bool DeviceStore::markRemoved(const QString& deviceId)
{
    Statement st = db_->prepare("UPDATE devices SET removed = 1 WHERE device_id = ?1");
    st.bind(1, deviceId);
    return st.run() && db_->changes() == 1;
}

} // namespace pelu::core
