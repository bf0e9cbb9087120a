/*
 * Keeps the peers' rows in the devices table and works out from them, with the transfers table,
 * which peers were accepted and under what name the host hears of each. Nothing is cached: reads
 * run their SQL anew, and names are handed out again over the whole table, since one device's name
 * can depend on those ranked before it. Writes go through db_->write(), and a failed one is logged
 * here and reported only as the method's return value allows. Removal is a flag that upsert()
 * takes back; only pruneUnaccepted() deletes rows.
 */
#include "device_store.h"

#include <algorithm>
#include <tuple>

#include "common/device_names.h"
#include "core2host/entity/transfer_model.pb.h"
#include "core_log.h"
#include "database.h"

namespace pelu::core {
namespace {

const char kTag[] = "devices";
// Transfers with a peer that were accepted: a receive got its folder, a send started, or data moved.
const char kAccepted[] = "SELECT %1 FROM transfers WHERE peer_id = %2 AND (download_dir <> '' OR "
                         "status IN (%3, %4, %5) OR transferred > 0)";
// rowToRecord() reads these by position, so a column added or moved here must be added or moved
// there too.
const char kColumns[] =
    "device_id, device_name, user_name, platform, app_version, last_connected, removed, last_hosts, last_port";
// Hex digits of the id in the mark of a name that belongs to another device, at first; while
// the marked name is taken too, twice as many, up to this many tries.
constexpr qsizetype kMarkDigits = 4;
// With 4 digits to begin with, tries 0 to 3 take 4, 8, 16 and 32 digits of the id.
constexpr int kMarkTries = 4;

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
    // The counterpart of the join in setReach(). Skipping empty parts turns an empty column into
    // an empty list, not a list of one empty address.
    r.lastHosts = st.textAt(7).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.lastPort = static_cast<int>(st.int64At(8));
    return r;
}

// `what` of the accepted transfers with the peer.
QString acceptedQuery(const char* peer, const char* what = "1")
{
    using namespace core2host_entity;
    // Both strings go in with one arg() call, so the numbers that follow fill %3 to %5 in order.
    // The peer is SQL text, not a value: a column of an outer query or a parameter such as ?1.
    return QString::fromLatin1(kAccepted)
        .arg(QLatin1String(what), QLatin1String(peer))
        .arg(TRANSFER_STATUS_TRANSFERRING)
        .arg(TRANSFER_STATUS_PAUSED)
        .arg(TRANSFER_STATUS_COMPLETED);
}

// The name with a mark of the id: its first hex digits, more with each try, then all of it
// and a count.
QString markedName(const DeviceRecord& device, int attempt)
{
    // For an id starting a1b2c3d4, attempt 0 gives "a1b2" and attempt 1 "a1b2c3d4". From attempt 4
    // the mark is the whole id and the attempt number, so two ids that share their digits, or a
    // short id, still get a new mark with each try.
    const QString mark = attempt < kMarkTries ? device.deviceId.left(kMarkDigits << attempt)
                                              : QStringLiteral("%1 %2").arg(device.deviceId).arg(attempt);
    return QStringLiteral("%1 (%2)").arg(plainName(device.deviceName), mark);
}

} // namespace

std::optional<DeviceRecord> DeviceStore::find(const QString& deviceId) const
{
    // Finds removed devices too; the caller has to look at the flag.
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
    // Names are settled over all devices before the removed ones are dropped. A removed device
    // thus keeps its claim to a name, and the others are called the same with either value of
    // includeRemoved.
    QList<DeviceRecord> out = named();
    if (!includeRemoved)
        out.removeIf([](const DeviceRecord& d) { return d.removed; });
    return out;
}

QString DeviceStore::reportedName(const QString& deviceId) const
{
    // The name cannot be had from the device's own row, so the whole table is named for this one
    // lookup.
    for (const DeviceRecord& d : named())
        if (d.deviceId == deviceId)
            return d.reportedName;
    return {};
}

QList<DeviceRecord> DeviceStore::named() const
{
    // Ranked by whose names come first: accepted from, by their first accepted transfer; then
    // the others as they were first stored (the rowid grows with each new row).
    const QString sql = QStringLiteral("SELECT %1, (%2) AS accepted FROM devices d "
                                       "ORDER BY accepted IS NULL, accepted, d.rowid")
                            .arg(QLatin1String(kColumns), acceptedQuery("d.device_id", "MIN(transfer_id)"));
    // Rows come in rank order, and the loop depends on it: the first device with a name keeps it,
    // and a later one whose name compares equal gets a mark such as "(3f9c)" after it.
    Statement st = db_->prepare(sql.toUtf8().constData());
    QList<DeviceRecord> out;
    QSet<QString> taken;
    while (st.next()) {
        DeviceRecord d = rowToRecord(st);
        d.reportedName = d.deviceName;
        // A name with nothing left to compare is neither marked nor taken, so several devices can
        // share it.
        if (!comparableName(d.deviceName).isEmpty()) {
            // A marked name is tested like a plain one, as another device may really be called
            // that. Each try starts again from deviceName, so marks don't pile up.
            for (int attempt = 0; taken.contains(comparableName(d.reportedName)); ++attempt)
                d.reportedName = markedName(d, attempt);
            taken.insert(comparableName(d.reportedName));
        }
        out.append(std::move(d));
    }
    // The rank served only to hand out names. The result is ordered by the name as given, with the
    // id deciding between equal names so that the order is the same each time.
    std::sort(out.begin(), out.end(), [](const DeviceRecord& a, const DeviceRecord& b) {
        return std::tie(a.deviceName, a.deviceId) < std::tie(b.deviceName, b.deviceId);
    });
    return out;
}

DeviceStore::Change DeviceStore::upsert(const QString& deviceId, const QString& name, int platform,
                                        const QString& appVersion)
{
    // Read before the write, which overwrites the values that New and Changed are judged by. A
    // removed device still has its row and so is not New.
    const auto existing = find(deviceId);
    const bool stored = db_->write([&] {
        // Updating in place keeps the row's rowid, which ranks names in named(), and the columns
        // not listed, such as last_connected and last_hosts. Replacing the row would lose both.
        Statement st = db_->prepare(
            "INSERT INTO devices(device_id, device_name, platform, app_version, removed) VALUES(?1, ?2, ?3, ?4, 0) "
            "ON CONFLICT(device_id) DO UPDATE SET device_name = excluded.device_name, "
            "platform = excluded.platform, app_version = excluded.app_version, removed = 0");
        st.bind(1, deviceId).bind(2, name).bind(3, int64_t(platform)).bind(4, appVersion);
        return st.run();
    });
    if (!stored) {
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
    const bool stored = db_->write([&] {
        // An id without a row changes nothing and still counts as stored.
        Statement st = db_->prepare("UPDATE devices SET last_connected = ?2 WHERE device_id = ?1");
        st.bind(1, deviceId).bind(2, int64_t(msecs));
        return st.run();
    });
    if (!stored)
        logError(kTag, QStringLiteral("cannot store the connection time of %1: %2").arg(deviceId, db_->lastError()));
}

bool DeviceStore::markRemoved(const QString& deviceId)
{
    int changed = 0;
    const bool stored = db_->write([&] {
        Statement st = db_->prepare("UPDATE devices SET removed = 1 WHERE device_id = ?1");
        st.bind(1, deviceId);
        const bool ran = st.run();
        // Taken right after the update, inside the same write, before another statement can change
        // the count.
        changed = db_->changes();
        return ran;
    });
    if (!stored)
        logError(kTag, QStringLiteral("cannot store the removal of %1: %2").arg(deviceId, db_->lastError()));
    // False for an unknown id as well as for a failed write. SQLite counts a matched row even when
    // its value stays the same, so a device already removed gives true.
    return stored && changed == 1;
}

bool DeviceStore::setReach(const QString& deviceId, const QStringList& hosts, int port)
{
    const bool stored = db_->write([&] {
        Statement st = db_->prepare("UPDATE devices SET last_hosts = ?2, last_port = ?3 WHERE device_id = ?1");
        st.bind(1, deviceId).bind(2, hosts.join(QLatin1Char('\n'))).bind(3, int64_t(port));
        return st.run();
    });
    if (stored)
        return true;
    logError(kTag, QStringLiteral("cannot store where %1 was reached: %2").arg(deviceId, db_->lastError()));
    return false;
}

bool DeviceStore::acceptedBefore(const QString& deviceId) const
{
    // One match settles it, so the search stops at the first accepted transfer.
    Statement st = db_->prepare((acceptedQuery("?1") + QStringLiteral(" LIMIT 1")).toUtf8().constData());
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
        // The block ends this read before the deletes below begin.
        Statement st = db_->prepare(sql.toUtf8().constData());
        int kept = 0;
        while (st.next()) {
            const QString id = st.textAt(0);
            // Linked devices are passed over without using up `keep`. With keep 2 and A (linked),
            // B, C, D by latest connection, B and C fill the two places and only D goes.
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
    const bool stored = db_->write([&] {
        Statement del = db_->prepare("DELETE FROM devices WHERE device_id = ?1");
        for (const QString& id : std::as_const(gone)) {
            del.reset();
            del.bind(1, id);
            // The first failed delete ends the batch, and the caller is then told of no forgotten
            // ids at all.
            if (!del.run())
                return false;
        }
        return true;
    });
    if (!stored) {
        logError(kTag, QStringLiteral("cannot forget %1 devices: %2").arg(gone.size()).arg(db_->lastError()));
        return {};
    }
    return gone;
}

} // namespace pelu::core
