// Resumes of transfers a peer has none of here. Only a device accepted from before can have had
// a transfer under way here, so only such a device is told how one ended (looked up in the
// database): each id once, and only the first few of its link; a device never accepted from is
// not answered at all. Naming transfers that do not exist costs no database work and no replies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <QHash>
#include <QSet>
#include <QString>

namespace pelu::core {

class StrayFrames {
public:
    // Resumes answered per peer until its link goes down.
    static constexpr qsizetype kAnsweredPerPeer = 32;

    // Whether the resume of this id may be answered; `acceptedBefore` is asked once per link.
    // Remembers the id.
    bool mayAnswer(const QString& peerId, bool fromReceiver, uint64_t id, const std::function<bool()>& acceptedBefore);
    // The peer's link went down: its next link starts afresh.
    void forget(const QString& peerId) { peers_.remove(peerId); }

private:
    struct Peer {
        std::optional<bool> acceptedBefore;
        // The ids answered, with whether the receiver's side named them.
        QSet<std::pair<bool, uint64_t>> answered;
    };
    QHash<QString, Peer> peers_;
};

} // namespace pelu::core
