#include "device_store.h"

#include "common/device_names.h"
#include "core2host/entity/transfer_model.pb.h"
#include "core_log.h"
#include "database.h"

namespace pelu::core {
namespace {

const char kTag[] = "devices";
// A transfer that was accepted: a receive got its folder, a send started, or data moved.
const char kAccepted[] = "SELECT 1 FROM transfers WHERE peer_id = %1 AND (download_dir <> '' OR "
                         "status IN (%2, %3, %4) OR transferred > 0) LIMIT 1";
const char kColumns[] =
    "device_id, device_name, user_name, platform, app_version, last_connected, removed, last_hosts, last_port";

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
    r.lastHosts = st.textAt(7).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.lastPort = static_cast<int>(st.int64At(8));
    return r;
}

QString acceptedQuery(const char* peer)
{
    using namespace core2host_entity;
    return QString::fromLatin1(kAccepted)
        .arg(QLatin1String(peer))
        .arg(TRANSFER_STATUS_TRANSFERRING)
        .arg(TRANSFER_STATUS_PAUSED)
        .arg(TRANSFER_STATUS_COMPLETED);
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

bool DeviceStore::setReach(const QString& deviceId, const QStringList& hosts, int port)
{
    Statement st = db_->prepare("UPDATE devices SET last_hosts = ?2, last_port = ?3 WHERE device_id = ?1");
    st.bind(1, deviceId).bind(2, hosts.join(QLatin1Char('\n'))).bind(3, int64_t(port));
    if (st.run())
        return true;
    logError(kTag, QStringLiteral("cannot store where %1 was reached: %2").arg(deviceId, db_->lastError()));
    return false;
}

bool DeviceStore::acceptedBefore(const QString& deviceId) const
{
    Statement st = db_->prepare(acceptedQuery("?1").toUtf8().constData());
    st.bind(1, deviceId);
    return st.next();
}

QStringList DeviceStore::pruneUnaccepted(int keep, const QSet<QString>& linked)
{
    const QString sql = QStringLiteral("SELECT device_id FROM devices d WHERE NOT EXISTS (%1) "
                                       "ORDER BY last_connected DESC, device_id")
                            .arg(acceptedQuery("d.device_id"));
    QStringList gone;
    {
        Statement st = db_->prepare(sql.toUtf8().constData());
        int kept = 0;
        while (st.next()) {
            const QString id = st.textAt(0);
            if (linked.contains(id))
                continue;
            if (kept < keep) {
                ++kept;
                continue;
            }
            gone.append(id);
        }
    }
    if (gone.isEmpty())
        return gone;
    if (!db_->begin()) {
        logError(kTag, QStringLiteral("cannot forget devices: %1").arg(db_->lastError()));
        return {};
    }
    Statement del = db_->prepare("DELETE FROM devices WHERE device_id = ?1");
    for (const QString& id : std::as_const(gone)) {
        del.bind(1, id);
        if (!del.run()) {
            logError(kTag, QStringLiteral("cannot forget device %1: %2").arg(id, db_->lastError()));
            del = {};
            db_->rollback();
            return {};
        }
        del.reset();
    }
    del = {};
    if (!db_->commit()) {
        logError(kTag, QStringLiteral("cannot forget devices: %1").arg(db_->lastError()));
        db_->rollback();
        return {};
    }
    return gone;
}

} // namespace pelu::core
