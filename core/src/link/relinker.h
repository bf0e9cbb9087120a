// Where each peer is reached, and peers tried again once their link was lost without a goodbye.
// A peer is reached where a connect request of this run said, else where its last incoming link
// came from and at the port its hello named (kept in the device table for later runs). A lost
// peer is tried again after a first wait, then each try after a wait from the start of the one
// before, the wait doubling up to a most; failed tries are logged paced.
#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "line_pace.h"

class QTimer;

namespace pelu::core {

class DeviceStore;

class Relinker : public QObject {
    Q_OBJECT
public:
    struct Reach {
        QStringList hosts;
        quint16 port = 0;
        // Said by a connect request of this run.
        bool told = false;
        bool operator==(const Reach& o) const { return hosts == o.hosts && port == o.port; }
    };
    // Whether the peer has a live link.
    using Linked = std::function<bool(const QString& peerId)>;
    // Tries the peer again at reachOf(); its failure comes back through tryFailed().
    using TryAgain = std::function<void(const QString& peerId)>;

    Relinker(DeviceStore* devices, int firstMs, int maxMs, Linked linked, TryAgain tryAgain, QObject* parent = nullptr);

    Reach reachOf(const QString& peerId) const;
    bool knowsAddress(const QString& peerId) const;
    // Where the peer is reached from now on; nothing for a reach without a port or an address.
    void setReach(const QString& peerId, const Reach& reach);
    // Where an incoming link of the peer came from, unless a connect request said otherwise.
    void noteIncoming(const QString& peerId, const QString& host, quint16 port);

    // The peer's link was lost without a goodbye: it is tried again when it can be reached.
    void schedule(const QString& peerId);
    // A try again failed: the next one comes when its wait is over.
    void tryFailed(const QString& peerId, const QString& reason);
    // Linked again, or not to be tried any more.
    void end(const QString& peerId);
    // The device was deleted: not tried again, and no longer reached where it was.
    void forget(const QString& peerId);

private:
    struct Pending {
        QTimer* timer = nullptr;
        int waitMs = 0;
        // Since the start of the last try.
        QElapsedTimer since;
    };

    void tryNow(const QString& peerId);

    DeviceStore* devices_;
    int firstMs_;
    int maxMs_;
    Linked linked_;
    TryAgain tryAgain_;
    QHash<QString, Reach> reach_;
    QHash<QString, Pending> pending_;
    LinePace failedLines_;
};

} // namespace pelu::core
