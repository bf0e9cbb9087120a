/*
 * Keeps one active link per peer out of the connections that come in and those dialled here.
 * Accepted sockets pass the handshake gate in onIncoming, dials go through startAttempt and
 * runAttempt, and both end in adopt, which wires the link's signals. From there onLinkUp decides
 * which link represents the peer, and onLinkClosed either lets another link take over or declares
 * the peer down, which may set off a relink. The per-link maps and lists (hosts_, quiet_, known_,
 * strangers_) are filled as a link moves on and cleared when it closes. Device updates and
 * clipboard texts are handled here; other frames are emitted for others to handle.
 */
#include "peer_manager.h"

#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

#include <QDateTime>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTimer>

#include "clipboard_inbox.h"
#include "common/device_names.h"
#include "core_log.h"
#include "device_store.h"
#include "listener.h"
#include "text.h"
#include "tls_channel.h"

namespace pelu::core {
namespace {

const char kTag[] = "peers";
const char kLinkTag[] = "link";
// Incoming links not past their hello yet; each may hold little (its frames are capped until
// then), but their number is what an unknown peer controls: in all, and from one address.
constexpr int kMaxHandshakingIncoming = 64;
constexpr int kMaxHandshakingPerAddress = 8;
// Live links of devices never accepted from: in all, and from one address. With the handshakes
// they keep the core's descriptors far below a limit of 1,024. Past either bound a new one takes
// the place of the oldest idle one (no transfer, no offer), or is refused when none is idle.
constexpr int kMaxStrangerLinks = 96;
constexpr int kMaxStrangerLinksPerAddress = 48;
// Connections that outlive their link to send a goodbye, at most.
constexpr int kMaxLingering = 16;
constexpr int kTrimDelayMs = 1000;
// Two links to one peer that come up within this time are simultaneous connects.
constexpr qint64 kSimultaneousWindowMs = 10000;
constexpr int kClipboardAckMs = 5000;
// Device updates are stored at most this often, the latest of each peer.
constexpr int kDeviceUpdateMs = 250;
// Devices never accepted from that are kept in the table once their link is down.
constexpr int kUnacceptedDevicesKept = 64;

const char* directionText(const PeerLink* link)
{
    return link->direction() == PeerLink::Direction::Outgoing ? "out" : "in";
}

// The remote address of an accepted socket, an IPv4 address mapped into IPv6 as IPv4.
QString remoteAddressOf(int descriptor)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    // On failure the address is empty, and the caller goes on with it as the key for the gate and
    // the log.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool mapped = false;
    // The flag is set for plain IPv4 and for the ::ffff:a.b.c.d form that a dual-stack socket
    // reports, so one host counts under one text whichever way it came in.
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return address.toString();
}

// Links of two runs of the peer: the older one's run has ended, whatever that link knows.
bool otherRuns(uint64_t a, uint64_t b)
{
    // Zero stands for an unknown run and matches anything: (5, 7) are two runs, while (5, 0) and
    // (5, 5) are not told apart.
    return a != 0 && b != 0 && a != b;
}

} // namespace

// One effort to reach a peer, dialling its candidates one after another. It is shared: attempts_
// holds it while it runs, and the callbacks of its links and queued turns keep it alive after it
// has left that map.
struct PeerManager::Attempt {
    QString peerId;
    quint16 port = 0;
    QStringList candidates;
    // Index of the candidate to dial next, so it already points past the one being tried.
    int next = 0;
    // The dial under way; the closed signal of any other link is ignored by comparing with this.
    QPointer<PeerLink> link;
    // Overwritten by each candidate that fails, so the waiters are told the reason of the last
    // one.
    QString lastError;
    // Everyone who asked for this peer while the attempt ran; finishAttempt answers them all with
    // the same result.
    std::vector<Done> waiters;
    // Where the peer is reached from now on once this links: a connect request's addresses.
    std::optional<Reach> tell;
    // A try again: its failure is logged paced, its links' lines are held back (see quiet_).
    bool quiet = false;
    bool finished = false;
};

PeerManager::PeerManager(const Identity& identity, DeviceStore* devices, LocalFacts facts, LinkTimings timings,
                         QObject* parent)
    : QObject(parent), identity_(identity), devices_(devices), facts_(std::move(facts)), timings_(timings),
      gate_(kMaxHandshakingIncoming, kMaxHandshakingPerAddress)
{
    // Zero is drawn again because otherRuns reads it as "unknown", and a restart of this device
    // would then go unnoticed by its peers.
    do
        run_ = QRandomGenerator::system()->generate64();
    while (run_ == 0);
    relinker_ = new Relinker(
        devices_, timings_.relinkFirstMs, timings_.relinkMaxMs,
        [this](const QString& peerId) { return isConnected(peerId); },
        [this](const QString& peerId) { relink(peerId); }, this);
    // Both sides present certificates; trust is the key hash, not a chain.
    QString error;
    tls_ = TlsContext::create(identity_, &error);
    if (!tls_)
        logWarn(kTag, QStringLiteral("TLS cannot be set up: %1").arg(error));
    updateTimer_ = new QTimer(this);
    updateTimer_->setSingleShot(true);
    updateTimer_->setInterval(kDeviceUpdateMs);
    connect(updateTimer_, &QTimer::timeout, this, &PeerManager::applyUpdates);
    trimTimer_ = new QTimer(this);
    trimTimer_->setSingleShot(true);
    trimTimer_->setInterval(kTrimDelayMs);
    connect(trimTimer_, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
        // Hands freed heap pages back to the system. The delay lets a burst of closing links share
        // one trim.
        malloc_trim(0);
#endif
    });
    // No link exists yet, so there is no peer to spare from the pruning.
    devices_->pruneUnaccepted(kUnacceptedDevicesKept, {});
    inbox_ = new ClipboardInbox(
        [this](const ClipboardInbox::Text& text) {
            // Read as a text goes on, at the inbox's pace: the names of every device are
            // compared to find it.
            const QString reported = devices_->reportedName(text.peerId);
            Q_EMIT clipboardTextReceived(text.peerId, reported.isEmpty() ? text.deviceName : reported, text.text);
        },
        {}, this);
}

PeerManager::~PeerManager()
{
    // Linked peers are told that this device leaves, so that they do not try it again.
    for (PeerLink* link : std::as_const(links_)) {
        // The signals are cut first: otherwise close() could lead into onLinkClosed, which changes
        // links_ while this loop walks it and reports peers down from an object that is going
        // away.
        link->disconnect(this);
        if (link->isUp())
            link->close(QStringLiteral("the device is leaving"), true);
    }
}

bool PeerManager::listen(QString* error)
{
    auto* listener = new Listener([this](int descriptor) { onIncoming(descriptor); },
                                  [this](int failure, int retryMs) { onAcceptError(failure, retryMs); }, this);
    // listener_ is set on success alone, so after a failure listenPort() stays 0.
    if (!listener->listen(error)) {
        delete listener;
        return false;
    }
    listener_ = listener;
    logInfo(kTag, QStringLiteral("listening on port %1").arg(listener_->port()));
    return true;
}

quint16 PeerManager::listenPort() const
{
    return listener_ ? listener_->port() : 0;
}

pelu_wire::Hello PeerManager::localHello() const
{
    // Links are given a callback to this rather than a finished hello, so each hello carries the
    // name, version and port that hold when the link asks for it.
    pelu_wire::Hello hello;
    hello.set_peerid(identity_.peerId.toStdString());
    hello.set_devicename(facts_.deviceName.toStdString());
    hello.set_platform(static_cast<uint32_t>(facts_.platform));
    hello.set_appversion(facts_.appVersion.toStdString());
    hello.set_listenport(listenPort());
    hello.set_protocolversion(kPeerProtocolVersion);
    hello.set_run(run_);
    return hello;
}

void PeerManager::setLocalFacts(const LocalFacts& facts)
{
    facts_ = facts;
    pelu_wire::Frame frame;
    auto* update = frame.mutable_deviceupdate();
    update->set_devicename(facts_.deviceName.toStdString());
    update->set_platform(static_cast<uint32_t>(facts_.platform));
    update->set_appversion(facts_.appVersion.toStdString());
    // Walking active_ rather than links_ sends the update once per peer, even while a duplicate
    // link is still being closed.
    for (PeerLink* link : std::as_const(active_))
        link->send(frame);
}

void PeerManager::onAcceptError(int failure, int retryMs)
{
    // There is no remote address to pace by here, so a fixed key puts all accept errors under one
    // pace.
    logLine(
        acceptLines_, {true, QStringLiteral("listener")}, LogLevel::Warn, kTag,
        QStringLiteral("cannot accept a connection: %1; trying again in %2 ms").arg(errnoText(failure)).arg(retryMs));
}

PeerManager::LineSource PeerManager::sourceOf(const PeerLink* link) const
{
    // Lines are paced just for incoming links of devices not known to be accepted from, since a
    // remote side can cause those at will. Outgoing and known links are logged in full.
    return {link->direction() == PeerLink::Direction::Incoming && !known_.contains(link), hosts_.value(link)};
}

void PeerManager::logLine(LinePace& pace, const LineSource& source, LogLevel level, const char* tag,
                          const QString& line)
{
    // Receives how many lines of this address were held back, which is then told at the end of the
    // next line that passes.
    int held = 0;
    if (!source.paced)
        writeLog(level, tag, line);
    else if (pace.pass(source.address, &held))
        writeLog(level, tag, line + LinePace::heldText(held));
}

void PeerManager::logOpened(const PeerLink* link)
{
    const bool out = link->direction() == PeerLink::Direction::Outgoing;
    logLine(openedLines_, sourceOf(link), LogLevel::Info, kTag,
            QStringLiteral("link %1 (%2) opened %3 %4")
                .arg(link->serial())
                .arg(QLatin1String(directionText(link)), out ? QLatin1String("to") : QLatin1String("from"),
                     hosts_.value(link)));
}

// The caller must have filled hosts_, and quiet_ for a try again, before this: the opened line is
// written from them.
void PeerManager::adopt(PeerLink* link)
{
    links_.append(link);
    if (!quiet_.contains(link))
        logOpened(link);
    connect(link, &PeerLink::up, this, &PeerManager::onLinkUp);
    connect(link, &PeerLink::closed, this, &PeerManager::onLinkClosed);
    connect(link, &PeerLink::frameReceived, this, &PeerManager::onFrame);
    connect(link, &PeerLink::written, this, [this](PeerLink* l) {
        // A duplicate link may drain too, but the peer counts as writable only when the link that
        // carries its frames is.
        if (l->isUp() && active_.value(l->peerId()) == l)
            Q_EMIT peerWritable(l->peerId());
    });
}

void PeerManager::onIncoming(int descriptor)
{
    const QString address = remoteAddressOf(descriptor);
    QString why;
    PeerLink* givesWay = nullptr;
    // Decided before a link object or any TLS work exists, so a refusal costs little. No link owns
    // the descriptor yet, which is why it is closed by hand.
    if (!gate_.admit(address, &givesWay, &why)) {
        ::close(descriptor);
        logLine(refusedLines_, {true, address}, LogLevel::Warn, kTag,
                QStringLiteral("incoming connection from %1 refused: %2").arg(address, why));
        return;
    }
    if (givesWay)
        givesWay->close(QStringLiteral("gave way to a handshake from %1, which held none").arg(address));
    auto* link = PeerLink::accept(
        descriptor, tls_, [this] { return localHello(); }, timings_, this);
    // A link that failed at once has been entered nowhere, so there is nothing to undo. Past this
    // point onLinkClosed does the clearing.
    if (link->isClosed())
        return;
    gate_.enter(link, descriptor, address);
    hosts_.insert(link, address);
    adopt(link);
}

void PeerManager::leaveGate(PeerLink* link)
{
    // Called both when a link comes up and when it closes, and for dialled links too, so the gate
    // has to put up with links it does not hold.
    gate_.leave(link);
}

QString PeerManager::addressOf(const QString& peerId) const
{
    // Without an active link this looks up a null key, which is never inserted, and gives an empty
    // string.
    return hosts_.value(active_.value(peerId));
}

bool PeerManager::acceptedBefore(const QString& peerId) const
{
    return devices_->acceptedBefore(peerId);
}

void PeerManager::noteStrayFrame(const QString& peerId)
{
    if (PeerLink* link = activeLink(peerId))
        link->noteStrayFrame();
}

bool PeerManager::isConnected(const QString& peerId) const
{
    return active_.contains(peerId);
}

uint32_t PeerManager::protocolOf(const QString& peerId) const
{
    const PeerLink* link = active_.value(peerId);
    // 0 means the peer is not linked.
    return link ? link->remoteHello().protocolversion() : 0;
}

// Returns true when the fresh link is to take the peer over. Sets crossing when the two links are
// taken for simultaneous connects, which is passed on with linkReplaced.
bool PeerManager::preferNew(const PeerLink* fresh, const PeerLink* existing, bool* crossing) const
{
    *crossing = false;
    // The peer started again: its old link is dead, even within the window.
    if (otherRuns(fresh->remoteHello().run(), existing->remoteHello().run()))
        return true;
    const QString& peer = fresh->peerId();
    auto initiator = [&](const PeerLink* l) {
        return l->direction() == PeerLink::Direction::Outgoing ? identity_.peerId : peer;
    };
    // Both sides must keep the same link without talking about it, so the one begun by the smaller
    // id stays. With ids "a" and "b", the link dialled by "a" is outgoing on "a" and incoming on
    // "b", yet both compute "a" as its initiator and keep it. Once the existing link has been up
    // for 10000 ms, this no longer applies and the newer one wins.
    if (existing->upForMs() < kSimultaneousWindowMs && initiator(fresh) != initiator(existing)) {
        *crossing = true;
        const QString& smaller = std::min(identity_.peerId, peer);
        return initiator(fresh) == smaller;
    }
    // Otherwise the newer link wins: the older one may be dead without knowing it yet.
    return true;
}

bool PeerManager::mayLinger() const
{
    // Counts the channels that are direct children of the manager; from 16 on, close() is told not
    // to linger.
    return findChildren<TlsChannel*>(Qt::FindDirectChildrenOnly).size() < kMaxLingering;
}

// Brings the stranger count down by one, at the given address or anywhere when it is empty. False
// means that every link that fits is busy, or that there is none.
bool PeerManager::makeRoom(const QString& address)
{
    PeerLink* idle = nullptr;
    // Links are appended as they come up, so the first idle one found is the oldest. The loop is
    // left before anything is done to it, because both ways on can change this list.
    for (PeerLink* link : std::as_const(strangers_)) {
        if ((address.isEmpty() || hosts_.value(link) == address) && !(busy_ && busy_(link->peerId()))) {
            idle = link;
            break;
        }
    }
    if (!idle)
        return false;
    if (devices_->acceptedBefore(idle->peerId())) {
        // Accepted from since it linked: no longer counted.
        strangers_.removeOne(idle);
        known_.insert(idle);
        return true;
    }
    // At once, so that its descriptor is free again now.
    idle->drop(QStringLiteral("room made for a newer link of a device never accepted from"));
    return true;
}

bool PeerManager::admitStranger(PeerLink* link)
{
    const QString address = hosts_.value(link);
    const auto here = [&] {
        return std::count_if(strangers_.cbegin(), strangers_.cend(),
                             [&](const PeerLink* l) { return hosts_.value(l) == address; });
    };
    QString refusal;
    // The bound per address comes first, and room made there also counts for the total. With 96
    // links in all and 48 at this address, dropping one idle link here leaves 95, so the second
    // test passes without dropping another.
    if (here() >= kMaxStrangerLinksPerAddress && !makeRoom(address))
        refusal =
            QStringLiteral("%1 links of devices never accepted from at %2 already, none idle").arg(here()).arg(address);
    else if (strangers_.size() >= kMaxStrangerLinks && !makeRoom({}))
        refusal = QStringLiteral("%1 links of devices never accepted from already, none idle").arg(strangers_.size());
    if (!refusal.isEmpty()) {
        link->close(refusal);
        return false;
    }
    strangers_.append(link);
    return true;
}

void PeerManager::onLinkUp(PeerLink* link)
{
    leaveGate(link);
    // A try again that succeeds gets its opened line now, and having left quiet_ it will have its
    // closing logged as well.
    if (quiet_.remove(link))
        logOpened(link);
    const QString peer = link->peerId();
    if (peer == identity_.peerId) {
        link->close(QStringLiteral("connected to itself"));
        return;
    }
    const bool known = devices_->acceptedBefore(peer);
    // Done before the first log line below, so that the lines of an accepted device are not paced.
    if (known)
        known_.insert(link);
    const pelu_wire::Hello& hello = link->remoteHello();
    PeerLink* existing = active_.value(peer);
    if (!existing) {
        // Nothing has been entered in active_ when this refuses, so closing the link does not
        // report the peer down.
        if (!known && !admitStranger(link))
            return;
        active_.insert(peer, link);
        // Taking over from a link lost a moment ago: the peer never went down.
        const auto handover = handover_.constFind(peer);
        const bool handedOver = handover != handover_.cend();
        // A handover counts as crossing only within one run of the peer; if it started again in
        // between, the link was replaced for another reason.
        const bool crossing = handedOver && handover->crossing && !otherRuns(handover->run, hello.run());
        if (handedOver)
            handover_.erase(handover);
        logLine(linkedLines_, sourceOf(link), LogLevel::Info, kTag,
                QStringLiteral("peer %1 (%2) linked over link %3")
                    .arg(peer, peerDeviceName(hello.devicename()))
                    .arg(link->serial()));
        // An update still waiting from the link before is older than this hello, and the timer
        // would write it over the hello's facts.
        updates_.remove(peer);
        // After a handover the peer was never reported down, so neither its last-seen time nor the
        // list of connected devices is renewed.
        applyFacts(peer, peerDeviceName(hello.devicename()), static_cast<int>(hello.platform()),
                   fromStd(hello.appversion()), !handedOver);
        noteLinked(link);
        if (handedOver)
            Q_EMIT linkReplaced(peer, crossing);
        Q_EMIT peerUp(peer);
    } else if (bool crossing = false; preferNew(link, existing, &crossing)) {
        // Must come before the old link is closed: onLinkClosed then finds another link active for
        // the peer and returns without declaring it down.
        active_.insert(peer, link);
        // No bound is checked, since this link takes the place of the peer's old one, which leaves
        // the list when it closes.
        if (!known)
            strangers_.append(link);
        const bool restarted = otherRuns(hello.run(), existing->remoteHello().run());
        existing->close(QStringLiteral("replaced by link %1 to the same peer%2")
                            .arg(link->serial())
                            .arg(restarted ? QLatin1String(", which started again") : QLatin1String("")),
                        mayLinger());
        // The hello is newer than the updates of the link it replaces.
        updates_.remove(peer);
        applyFacts(peer, peerDeviceName(hello.devicename()), static_cast<int>(hello.platform()),
                   fromStd(hello.appversion()), false);
        noteLinked(link);
        Q_EMIT linkReplaced(peer, crossing);
        Q_EMIT peerUp(peer);
    } else {
        link->close(QStringLiteral("duplicate of link %1 to the same peer").arg(existing->serial()), mayLinger());
    }
    // Whichever link won, and whichever side dialled it, the peer is linked now, so a running
    // attempt has reached its goal.
    if (const auto attempt = attempts_.value(peer))
        finishAttempt(attempt, true, {});
}

void PeerManager::applyFacts(const QString& peerId, const QString& name, int platform, const QString& version,
                             bool linkUp)
{
    const DeviceStore::Change change = devices_->upsert(peerId, name, platform, version);
    if (linkUp) {
        devices_->touch(peerId, QDateTime::currentMSecsSinceEpoch());
        Q_EMIT connectedDevicesChanged();
    }
    if (change == DeviceStore::Change::Changed)
        Q_EMIT deviceInfoChanged(peerId);
}

void PeerManager::applyUpdates()
{
    // Emptied before the walk, so updates that arrive through a signal handler go into a fresh map
    // and not into the one being read.
    const QHash<QString, Facts> updates = std::exchange(updates_, {});
    for (auto it = updates.cbegin(); it != updates.cend(); ++it)
        applyFacts(it.key(), it->name, it->platform, it->version, false);
}

void PeerManager::onLinkClosed(PeerLink* link, const QString& reason)
{
    // Taken before the clearing below, because known_ and hosts_ are what it is made from. The
    // down line may need it too.
    const LineSource source = sourceOf(link);
    // A try again that never came up: its failure is told once, by the try.
    if (!quiet_.remove(link))
        logLine(closedLines_, source, LogLevel::Info, kLinkTag,
                QStringLiteral("link %1 (%2, %3, peer %4) closed: %5")
                    .arg(link->serial())
                    .arg(QLatin1String(directionText(link)), link->remoteAddress(),
                         link->peerId().isEmpty() ? QStringLiteral("?") : link->peerId(), reason));
    links_.removeAll(link);
    strangers_.removeOne(link);
    known_.remove(link);
    leaveGate(link);
    hosts_.remove(link);
    dialledPorts_.remove(link);
    if (!trimTimer_->isActive())
        trimTimer_->start();
    // The ids are gathered first because finishClip erases from clips_ and runs callbacks that may
    // send again.
    QList<quint64> lost;
    for (auto it = clips_.cbegin(); it != clips_.cend(); ++it)
        if (it->link == link || it->link.isNull())
            lost.append(it.key());
    for (quint64 id : lost)
        finishClip(id, false, QStringLiteral("the link to the peer was lost"));

    const QString peer = link->peerId();
    if (peer.isEmpty()) {
        // Never came up; a handover that waited for this link is over if no other one is left.
        const QString waited = link->certificatePeerId();
        if (handover_.contains(waited) && !hasLinkInHello(waited)) {
            handover_.remove(waited);
            declareDown(waited, source, link->end());
        }
        return;
    }
    // Links that were refused, replaced, duplicates or connected to this device itself end here,
    // as none of them is the active one.
    if (active_.value(peer) != link)
        return;
    active_.remove(peer);
    for (PeerLink* other : std::as_const(links_)) {
        if (other->isUp() && !other->isClosed() && other->peerId() == peer) {
            active_.insert(peer, other);
            return;
        }
    }
    // Simultaneous connects: the other side dropped this link for one that is still in its
    // hello here.
    if (hasLinkInHello(peer)) {
        // The peer is held as neither up nor down until the awaited link comes up or fails. A
        // goodbye after 300 ms is marked as crossing, one after 60000 ms is not. The run is kept
        // so that onLinkUp can notice a restart.
        handover_.insert(peer,
                         Handover{link->end() == PeerLink::End::Goodbye && link->upForMs() < kSimultaneousWindowMs,
                                  link->remoteHello().run()});
        return;
    }
    declareDown(peer, source, link->end());
}

bool PeerManager::hasLinkInHello(const QString& peerId) const
{
    // Finds links whose certificate is known but whose hello is not through. The link being closed
    // has already left links_, so it does not count itself.
    for (const PeerLink* other : std::as_const(links_))
        if (!other->isClosed() && !other->isUp() && other->certificatePeerId() == peerId)
            return true;
    return false;
}

void PeerManager::declareDown(const QString& peer, const LineSource& source, PeerLink::End end)
{
    logLine(downLines_, source, LogLevel::Info, kTag, QStringLiteral("peer %1 is no longer linked").arg(peer));
    if (const auto update = updates_.constFind(peer); update != updates_.cend()) {
        // Copied before the erase, which ends the life of the entry the iterator points to.
        const Facts facts = *update;
        updates_.erase(update);
        applyFacts(peer, facts.name, facts.platform, facts.version, false);
    }
    devices_->touch(peer, QDateTime::currentMSecsSinceEpoch());
    // Peers that are linked, or still in their hello, must not be pruned, or a live link would
    // belong to a device the table no longer knows.
    QSet<QString> linked;
    for (const PeerLink* link : std::as_const(links_))
        if (!link->isClosed())
            linked.insert(link->isUp() ? link->peerId() : link->certificatePeerId());
    const QStringList forgotten = devices_->pruneUnaccepted(kUnacceptedDevicesKept, linked);
    if (!forgotten.isEmpty())
        logLine(forgottenLines_, source, LogLevel::Info, kTag,
                QStringLiteral("%1 devices never accepted from forgotten, the oldest %2")
                    .arg(forgotten.size())
                    .arg(forgotten.constLast()));
    for (const QString& gone : forgotten)
        forget(gone);
    // Tried again only when the link was lost; a peer that said goodbye left on purpose. A device
    // just forgotten has no reach left to try.
    if (end == PeerLink::End::Lost && !forgotten.contains(peer))
        relinker_->schedule(peer);
    // By now active_ has no entry for the peer, so a handler that asks isConnected() gets false.
    Q_EMIT peerDown(peer);
    Q_EMIT connectedDevicesChanged();
}

void PeerManager::onFrame(PeerLink* link, pelu_wire::Frame* received)
{
    const pelu_wire::Frame& frame = *received;
    const QString peer = link->peerId();
    switch (frame.body_case()) {
    case pelu_wire::Frame::kDeviceUpdate: {
        const auto& u = frame.deviceupdate();
        updates_.insert(peer,
                        Facts{peerDeviceName(u.devicename()), static_cast<int>(u.platform()), fromStd(u.appversion())});
        // Later updates do not restart the timer, so a steady stream cannot put off the storing.
        // Updates at 0, 100 and 200 ms lead to one write at 250 ms, with the facts of the last.
        if (!updateTimer_->isActive())
            updateTimer_->start();
        return;
    }
    case pelu_wire::Frame::kClipboardText: {
        auto* clip = received->mutable_clipboardtext();
        if (clip->text().empty() || clip->text().size() > static_cast<size_t>(kMaxClipboardBytes)) {
            // A refused text gets no acknowledgement, so a sender that waits as sendClipboard does
            // sees its time run out.
            inbox_->refuse(peer, hosts_.value(link), clip->text().size());
            return;
        }
        pelu_wire::Frame ack;
        ack.mutable_clipboardack()->set_messageid(clip->messageid());
        // Tells the peer that the text arrived, not that it was passed on; the inbox does that at
        // its own pace.
        link->send(ack);
        ClipboardInbox::Text text{peer, peerDeviceName(link->remoteHello().devicename()), {}};
        // Moves the text out of the frame without a copy, leaving the frame's own text empty.
        text.text.swap(*clip->mutable_text());
        inbox_->take(std::move(text), hosts_.value(link));
        return;
    }
    case pelu_wire::Frame::kClipboardAck: {
        const quint64 id = frame.clipboardack().messageid();
        const auto it = clips_.constFind(id);
        // Ids count up across all peers, so the link is compared too: an acknowledgement from
        // another peer, or over another link, settles nothing.
        if (it != clips_.cend() && it->link == link)
            finishClip(id, true, {});
        return;
    }
    default: Q_EMIT peerFrame(peer, received); return;
    }
}

void PeerManager::connectPeer(const ConnectRequest& request, Done done)
{
    Reach told;
    told.told = true;
    told.port = request.port;
    // Blank and repeated addresses are dropped, and the host name goes last as a fallback: " a ",
    // "a", "" with host "h" become "a", "h".
    for (const QString& address : request.addresses)
        if (!address.trimmed().isEmpty() && !told.hosts.contains(address.trimmed()))
            told.hosts.append(address.trimmed());
    if (!request.host.trimmed().isEmpty())
        told.hosts.append(request.host.trimmed());
    const PeerLink* live = active_.value(request.peerId);
    if (live && reachedAt(live, told)) {
        relinker_->setReach(request.peerId, told);
        done(true, {});
        return;
    }
    if (live) {
        // Linked elsewhere: that link may be dead without knowing it yet (the peer started again
        // there, or moved), so the address asked for is dialled; a link there takes over.
        logInfo(kTag,
                QStringLiteral("connect to %1 at %2 port %3: linked at %4, dialling")
                    .arg(request.peerId, told.hosts.join(QLatin1String(", ")))
                    .arg(told.port)
                    .arg(live->remoteAddress()));
        // A failed dial still counts as success while the peer is linked elsewhere. The reach is
        // stored here because finishAttempt does that only for an attempt that succeeded.
        done = [this, peerId = request.peerId, told, done = std::move(done)](bool ok, const QString& reason) {
            if (!ok && isConnected(peerId)) {
                relinker_->setReach(peerId, told);
                done(true, {});
                return;
            }
            done(ok, reason);
        };
    }
    startAttempt(request.peerId, told, told, false, std::move(done));
}

bool PeerManager::reachedAt(const PeerLink* link, const Reach& reach) const
{
    const auto dialled = dialledPorts_.constFind(link);
    // For a dialled link the port is the one dialled. For an incoming one it is the listening port
    // from the hello, since the socket's remote port is just the one the peer connected from.
    const uint32_t port = dialled != dialledPorts_.cend() ? *dialled : link->remoteHello().listenport();
    if (port != reach.port)
        return false;
    // A request by host name alone names no address to tell apart.
    const QString address = hosts_.value(link);
    const QHostAddress linked(address);
    bool named = false;
    for (const QString& host : reach.hosts) {
        const QHostAddress asked(host);
        if (host == address || (!asked.isNull() && asked.isEqual(linked, QHostAddress::ConvertV4MappedToIPv4)))
            return true;
        named = named || !asked.isNull();
    }
    // A list of names alone matches once the port does. As soon as one entry is an address, one
    // must equal the linked address, so a moved peer is dialled.
    return !named;
}

void PeerManager::connectKnown(const QString& peerId, Done done)
{
    if (isConnected(peerId)) {
        done(true, {});
        return;
    }
    if (!knowsAddress(peerId)) {
        done(false, QStringLiteral("no address of the device is known"));
        return;
    }
    // The reach comes from the relinker itself, so there is nothing to tell it on success.
    startAttempt(peerId, relinker_->reachOf(peerId), std::nullopt, false, std::move(done));
}

bool PeerManager::knowsAddress(const QString& peerId) const
{
    return relinker_->knowsAddress(peerId);
}

void PeerManager::forget(const QString& peerId)
{
    relinker_->forget(peerId);
}

void PeerManager::noteLinked(const PeerLink* link)
{
    const QString& peer = link->peerId();
    relinker_->end(peer);
    // Where a peer linked from is where it is reached, unless a connect request said otherwise.
    const uint32_t port = link->remoteHello().listenport();
    // The wire field has 32 bits; without the range check 65616 would be cut to port 80 by the
    // cast.
    if (link->direction() == PeerLink::Direction::Incoming && port <= 65535)
        relinker_->noteIncoming(peer, hosts_.value(link), static_cast<quint16>(port));
}

void PeerManager::startAttempt(const QString& peerId, const Reach& reach, std::optional<Reach> tell, bool quiet,
                               Done done)
{
    if (const auto running = attempts_.value(peerId)) {
        // There is one attempt per peer at a time. A newcomer joins the running one unless it was
        // asked for openly and the running one is a quiet try again, which the branch below
        // handles.
        if (quiet || !running->quiet) {
            if (tell)
                running->tell = std::move(tell);
            running->waiters.push_back(std::move(done));
            return;
        }
        // A try again under way may have begun before the peer could be reached: when it
        // fails, this one is made anew.
        running->waiters.push_back(
            [this, peerId, reach, tell = std::move(tell), done = std::move(done)](bool ok, const QString&) mutable {
                // The running attempt does not carry this request's reach, so it is stored here
                // once the peer is linked.
                if (ok && tell)
                    relinker_->setReach(peerId, *tell);
                if (ok || isConnected(peerId))
                    done(true, {});
                else
                    startAttempt(peerId, reach, std::move(tell), false, std::move(done));
            });
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->peerId = peerId;
    attempt->port = reach.port;
    attempt->candidates = reach.hosts;
    attempt->tell = std::move(tell);
    attempt->quiet = quiet;
    attempt->waiters.push_back(std::move(done));
    // Entered before it runs, because with no candidates runAttempt finishes it at once and takes
    // it out again.
    attempts_.insert(peerId, attempt);
    runAttempt(attempt);
}

void PeerManager::relink(const QString& peerId)
{
    startAttempt(peerId, relinker_->reachOf(peerId), std::nullopt, true,
                 [this, peerId](bool ok, const QString& reason) {
                     if (!ok)
                         relinker_->tryFailed(peerId, reason);
                 });
}

void PeerManager::runAttempt(const std::shared_ptr<Attempt>& attempt)
{
    // A queued turn may come after an incoming link has already settled the attempt; without this
    // it would dial a peer that is linked.
    if (attempt->finished)
        return;
    // With two candidates, next is 0 and 1 for the dials, and the third call finds 2 and fails
    // with the second one's error.
    if (attempt->next >= attempt->candidates.size()) {
        finishAttempt(attempt, false,
                      attempt->lastError.isEmpty() ? QStringLiteral("no address to try") : attempt->lastError);
        return;
    }
    const QString host = attempt->candidates.at(attempt->next++);
    PeerLink* link = PeerLink::connectTo(
        host, attempt->port, attempt->peerId, tls_, [this] { return localHello(); }, timings_, this);
    if (link->isClosed()) {
        // Failed at once (before anyone listened); it deletes itself, so never keep it.
        attempt->lastError = QStringLiteral("%1: cannot start the connection").arg(host);
        QTimer::singleShot(0, this, [this, attempt] { runAttempt(attempt); });
        return;
    }
    attempt->link = link;
    // These entries must stand before adopt, which reads them for the opened line.
    hosts_.insert(link, host);
    dialledPorts_.insert(link, attempt->port);
    if (attempt->quiet)
        quiet_.insert(link);
    adopt(link);
    // Connected after adopt, so onLinkClosed has cleared the link before the next candidate is
    // arranged. Once the attempt is finished, a later loss of its link starts no dial here; that
    // is the relinker's work.
    connect(link, &PeerLink::closed, this, [this, attempt, host](PeerLink* closedLink, const QString& reason) {
        if (attempt->finished || attempt->link != closedLink)
            return;
        attempt->lastError = QStringLiteral("%1: %2").arg(host, reason);
        // Try the next candidate on a later turn: the closed link is still being torn down.
        QTimer::singleShot(0, this, [this, attempt] { runAttempt(attempt); });
    });
}

void PeerManager::finishAttempt(const std::shared_ptr<Attempt>& attempt, bool ok, const QString& reason)
{
    if (attempt->finished)
        return;
    attempt->finished = true;
    // Taken out before the waiters run, so that one of them can start a new attempt for the same
    // peer and cannot be added to the list being walked below. The comparison spares an entry that
    // belongs to another attempt.
    if (attempts_.value(attempt->peerId) == attempt)
        attempts_.remove(attempt->peerId);
    if (ok && attempt->tell)
        relinker_->setReach(attempt->peerId, *attempt->tell);
    // The failure of a quiet try goes to the relinker through its waiter instead.
    if (!ok && !attempt->quiet)
        logWarn(kTag, QStringLiteral("connect to %1 failed: %2").arg(attempt->peerId, reason));
    for (Done& done : attempt->waiters)
        done(ok, reason);
    // The attempt may live on in its links' callbacks, so what the waiters captured is let go now.
    attempt->waiters.clear();
}

void PeerManager::sendClipboard(const QString& peerId, const QString& text, Done done)
{
    PeerLink* link = active_.value(peerId);
    if (!link) {
        done(false, QStringLiteral("device not connected"));
        return;
    }
    const quint64 id = nextClipId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // Captures the id and not the entry, so a timeout that comes after the clip is settled finds
    // nothing and does nothing.
    connect(timer, &QTimer::timeout, this, [this, id] {
        finishClip(id, false,
                   QStringLiteral("the peer did not acknowledge the text within %1 ms").arg(kClipboardAckMs));
    });
    // Entered before the send, so that an acknowledgement or a closing link finds the clip and
    // settles it.
    clips_.insert(id, PendingClip{link, std::move(done), timer});
    timer->start(kClipboardAckMs);
    pelu_wire::Frame frame;
    frame.mutable_clipboardtext()->set_messageid(id);
    frame.mutable_clipboardtext()->set_text(text.toStdString());
    link->send(frame);
}

void PeerManager::finishClip(quint64 messageId, bool ok, const QString& reason)
{
    auto it = clips_.find(messageId);
    // Acknowledgement, timeout and loss of the link all end here; the first one erases the entry,
    // so the callback runs once.
    if (it == clips_.end())
        return;
    // Moved out and erased before the callback, which may send another text and so change clips_.
    PendingClip pending = std::move(*it);
    clips_.erase(it);
    // Deleted later because this may be running inside the timer's own timeout signal.
    pending.timer->deleteLater();
    pending.done(ok, reason);
}

} // namespace pelu::core
