// Clipboard texts from peers on their way to the host. The host shows only the newest, so only
// that much waits here: a peer's newest text, and in all at most a few texts and bytes (the
// oldest give way). They go on in the order they came, at a pace: one peer's at most one a
// second, everyone's at most four a second and 512 KiB a second. The lines a text causes are
// paced by the address it came from, whatever identities send from there.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include "line_pace.h"

class QTimer;

namespace pelu::core {

struct ClipboardPace {
    // Texts and UTF-8 bytes waiting, in all.
    int kept = 8;
    qint64 keptBytes = 2 << 20;
    // Between two texts of one peer, and of anyone.
    qint64 peerGapMs = 1000;
    qint64 gapMs = 250;
    // Bytes passed on in a second, in all: a large text keeps the next one back longer.
    qint64 bytesPerSecond = 512 << 10;
};

class ClipboardInbox : public QObject {
    Q_OBJECT
public:
    struct Text {
        QString peerId;
        // The name its link's hello gave; the deliverer may tell a better one.
        QString deviceName;
        std::string text;
    };
    using Deliver = std::function<void(const Text& text)>;

    explicit ClipboardInbox(Deliver deliver, ClipboardPace pace = {}, QObject* parent = nullptr);

    // A peer's text over a link from the address: it replaces the peer's text that still waits,
    // and is passed on when its turn comes. Lines are paced by the peer id without an address.
    void take(Text text, const QString& address = {});
    // A text that is empty or too long, over a link from the address: only a line, paced per
    // address.
    void refuse(const QString& peerId, const QString& address, size_t bytes);

    int kept() const { return int(waiting_.size()); }
    qint64 keptBytes() const { return keptBytes_; }

private:
    struct Waiting {
        Text text;
        QString address;
    };

    void passDue();
    void drop(std::deque<Waiting>::iterator it, const QString& why);

    Deliver deliver_;
    ClipboardPace pace_;
    // Oldest first.
    std::deque<Waiting> waiting_;
    qint64 keptBytes_ = 0;
    QElapsedTimer clock_;
    qint64 nextAnyMs_ = 0;
    // When each peer's last text was passed on; only those within the peer gap are kept.
    QHash<QString, qint64> lastByPeer_;
    QTimer* timer_ = nullptr;
    LinePace droppedLines_;
    LinePace refusedLines_;
};

} // namespace pelu::core
