// The known peers, in the devices table.
#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace pelu::core {

class Database;

struct DeviceRecord {
    QString deviceId;
    // As the device gave it.
    QString deviceName;
    // As the host is told it: deviceName, marked with a short form of deviceId when the name
    // belongs to another device (see reportedName()).
    QString reportedName;
    QString userName;
    int platform = 0;
    QString appVersion;
    qint64 lastConnected = 0; // ms since the epoch
    bool removed = false;
    // Where it was last reached: its addresses and port (0: nowhere known).
    QStringList lastHosts;
    int lastPort = 0;
};

class DeviceStore {
public:
    explicit DeviceStore(Database* db) : db_(db) {}

    // Without its reportedName.
    std::optional<DeviceRecord> find(const QString& deviceId) const;
    // Ordered by name; with includeRemoved false only those not removed.
    QList<DeviceRecord> all(bool includeRemoved) const;
    // The name under which the host is told of the device (empty when unknown), never one that
    // compares equal to another device's (comparableName()): of devices whose names do, the one
    // accepted from first keeps it, else the one seen first; the others are told it with a
    // short form of their id after it.
    QString reportedName(const QString& deviceId) const;

    enum class Change { New, Changed, Same };
    // Stores what a peer says of itself and brings a removed device back. Failed writes are
    // logged and reported as Same.
    Change upsert(const QString& deviceId, const QString& name, int platform, const QString& appVersion);
    void touch(const QString& deviceId, qint64 msecs);
    bool markRemoved(const QString& deviceId);
    // Stores where the device was last reached; false (logged) when the write failed.
    bool setReach(const QString& deviceId, const QStringList& hosts, int port);
    // Whether a transfer with the device was ever accepted (by the user here or by the device).
    bool acceptedBefore(const QString& deviceId) const;
    // Forgets devices that never had a transfer accepted, all but the `keep` last connected and
    // those linked now; the ids forgotten.
    QStringList pruneUnaccepted(int keep, const QSet<QString>& linked);

private:
    // Every device, removed ones too, each with its reportedName.
    QList<DeviceRecord> named() const;

    Database* db_;
};

} // namespace pelu::core
