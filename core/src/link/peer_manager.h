// The peer side of the core: the TLS listener, the links by peer id, connect attempts, device
// facts from peers and clipboard text. Links lost are tried again, where each peer is reached,
// by the Relinker.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include "core_log.h"
#include "handshake_gate.h"
#include "identity.h"
#include "line_pace.h"
#include "peer_link.h"
#include "peer_protocol.h"
#include "relinker.h"

class QTimer;

namespace pelu::core {

class ClipboardInbox;
class DeviceStore;
class Listener;

struct LocalFacts {
    QString deviceName;
    int platform = 0;
    QString appVersion;
};

class PeerManager : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok, const QString& reason)>;

    struct ConnectRequest {
        QString peerId;
        quint16 port = 0;
        QStringList addresses;
        QString host;
    };

    PeerManager(const Identity& identity, DeviceStore* devices, LocalFacts facts, LinkTimings timings,
                QObject* parent = nullptr);
    ~PeerManager() override;

    bool listen(QString* error);
    quint16 listenPort() const;
    const QString& localPeerId() const { return identity_.peerId; }

    // New facts of this device; connected peers are told.
    void setLocalFacts(const LocalFacts& facts);

    // Done once the peer is linked (at once when it already is there; a live link elsewhere is
    // kept when the request's addresses fail) or every candidate failed.
    // The request's addresses and port are where the peer is reached from then on once it links
    // (or when it is linked already).
    void connectPeer(const ConnectRequest& request, Done done);
    // Links to the peer where it was last reached (this run or one before): done as above, or at
    // once failed when no address of it is known.
    void connectKnown(const QString& peerId, Done done);
    bool knowsAddress(const QString& peerId) const;
    // The device was deleted: it is not tried again.
    void forget(const QString& peerId);
    bool isConnected(const QString& peerId) const;
    // The peer protocol version the peer's live link announced; 0 without one.
    uint32_t protocolOf(const QString& peerId) const;
    // Done when the peer acknowledged the text, or failed (not linked, no answer in time, link lost).
    void sendClipboard(const QString& peerId, const QString& text, Done done);

    // The live link to a peer, or null.
    PeerLink* activeLink(const QString& peerId) const { return active_.value(peerId); }
    // The remote address (no port) of the peer's live link; empty when it has none.
    QString addressOf(const QString& peerId) const;
    // Whether a transfer with the peer was ever accepted: a device the user knows.
    bool acceptedBefore(const QString& peerId) const;
    // Whether the peer has a transfer or an offer here, so that its link is not idle; without
    // one, every link counts as idle.
    using BusyCheck = std::function<bool(const QString& peerId)>;
    void setBusyCheck(BusyCheck busy) { busy_ = std::move(busy); }
    // A frame of the peer that named nothing it has here: it counts toward its link's flood guard.
    void noteStrayFrame(const QString& peerId);

Q_SIGNALS:
    void connectedDevicesChanged();
    void deviceInfoChanged(const QString& deviceId);
    // A peer's text, once its turn came (ClipboardInbox); UTF-8.
    void clipboardTextReceived(const QString& deviceId, const QString& deviceName, const std::string& text);
    // Frames this class does not handle itself, from a live link of a peer; receivers may take
    // the frame's contents.
    void peerFrame(const QString& peerId, pelu_wire::Frame* frame);
    // The active link to a peer took data off its queue.
    void peerWritable(const QString& peerId);
    // The last link to a peer went down.
    void peerDown(const QString& peerId);
    // A newer link took over from the peer's live one (the peer never went down): what ran on
    // the old link ended with it, as when a link is lost. `crossing`: it is the other link of a
    // simultaneous connect, which both sides keep, and the old link was alive; only what was in
    // flight on it may be lost. peerUp follows.
    void linkReplaced(const QString& peerId, bool crossing);
    // A peer that had no live link has one, or a newer link took over from its live one.
    void peerUp(const QString& peerId);

private:
    struct Attempt;
    using Reach = Relinker::Reach;
    struct PendingClip {
        QPointer<PeerLink> link;
        Done done;
        QTimer* timer = nullptr;
    };

    // Where a line about a link comes from: lines of incoming links of devices not accepted
    // from before are paced by their address.
    struct LineSource {
        bool paced = false;
        QString address;
    };

    pelu_wire::Hello localHello() const;
    void logOpened(const PeerLink* link);
    void adopt(PeerLink* link);
    // A link took over as the peer's: it is not tried again, and is reached where it came from.
    void noteLinked(const PeerLink* link);
    void onIncoming(int descriptor);
    void onAcceptError(int failure, int retryMs);
    LineSource sourceOf(const PeerLink* link) const;
    void logLine(LinePace& pace, const LineSource& source, LogLevel level, const char* tag, const QString& line);
    // A stranger's new link stays when there is room for it, made by closing the oldest idle link
    // of a stranger (at the address, or anywhere); otherwise it is closed.
    bool admitStranger(PeerLink* link);
    bool makeRoom(const QString& address);
    // Connections may outlive their link to send a goodbye while few do.
    bool mayLinger() const;
    // The handshake slot of an incoming link goes back once it is up or closed.
    void leaveGate(PeerLink* link);
    void onLinkUp(PeerLink* link);
    void onLinkClosed(PeerLink* link, const QString& reason);
    void onFrame(PeerLink* link, pelu_wire::Frame* frame);
    // `crossing`: decided as both sides of a simultaneous connect decide.
    // A link of another run of the peer always wins.
    bool preferNew(const PeerLink* fresh, const PeerLink* existing, bool* crossing) const;
    // Whether the link goes to where the reach says (its address among its hosts, and its port).
    bool reachedAt(const PeerLink* link, const Reach& reach) const;
    void runAttempt(const std::shared_ptr<Attempt>& attempt);
    void finishAttempt(const std::shared_ptr<Attempt>& attempt, bool ok, const QString& reason);
    void finishClip(quint64 messageId, bool ok, const QString& reason);
    bool hasLinkInHello(const QString& peerId) const;
    void declareDown(const QString& peerId, const LineSource& source, PeerLink::End end);
    void startAttempt(const QString& peerId, const Reach& reach, std::optional<Reach> tell, bool quiet, Done done);
    // A try again of the Relinker.
    void relink(const QString& peerId);
    void applyFacts(const QString& peerId, const QString& name, int platform, const QString& version, bool linkUp);
    // Stores the latest facts of each peer's device updates.
    void applyUpdates();

    Identity identity_;
    // This run's mark in its hellos.
    uint64_t run_ = 0;
    DeviceStore* devices_;
    LocalFacts facts_;
    LinkTimings timings_;
    std::shared_ptr<const TlsContext> tls_;
    Listener* listener_ = nullptr;
    QList<PeerLink*> links_;
    HandshakeGate gate_;
    QHash<QString, PeerLink*> active_;
    // Live links of devices never accepted from, oldest first; and links of devices accepted
    // from before (when they came up), whose lines are never paced.
    QList<PeerLink*> strangers_;
    QSet<const PeerLink*> known_;
    BusyCheck busy_;
    // Lines others can cause, each kind paced per address.
    LinePace refusedLines_;
    LinePace openedLines_;
    LinePace linkedLines_;
    LinePace closedLines_;
    LinePace downLines_;
    LinePace forgottenLines_;
    LinePace acceptLines_;
    // Memory that closed links freed goes back to the system at most once a second.
    QTimer* trimTimer_ = nullptr;
    // The remote address of each link, for the bounds that count by address; and the port each
    // outgoing link dialled.
    QHash<const PeerLink*, QString> hosts_;
    QHash<const PeerLink*, quint16> dialledPorts_;
    // Device updates not stored yet: only the latest of each peer, stored together now and then.
    struct Facts {
        QString name;
        int platform = 0;
        QString version;
    };
    QHash<QString, Facts> updates_;
    QTimer* updateTimer_ = nullptr;
    // Peers whose active link closed while another link to them was past TLS, waiting for its
    // hello: they count as down only if that link fails too. True where the peer closed the old
    // link for that one, as the loser of a simultaneous connect.
    struct Handover {
        bool crossing = false;
        // The run the old link's hello named.
        uint64_t run = 0;
    };
    QHash<QString, Handover> handover_;
    QHash<QString, std::shared_ptr<Attempt>> attempts_;
    Relinker* relinker_ = nullptr;
    // Links of tries again: their opened line waits until they are up, and a try that fails
    // logs one line of its own instead of its link's.
    QSet<const PeerLink*> quiet_;
    QHash<quint64, PendingClip> clips_;
    quint64 nextClipId_ = 1;
    // Texts received, on their way to the host.
    ClipboardInbox* inbox_ = nullptr;
};

// Clipboard texts are at most this many UTF-8 bytes.
constexpr qsizetype kMaxClipboardBytes = 1 << 20;

} // namespace pelu::core
