// Frames of a peer naming a transfer this side does not run (a resume, a standing, an accept,
// an offer again): the peer is told how it ended (looked up in the database), each id once and
// only the first few of its link. An id unknown here is answered as failed to a device accepted
// from before only: a device never accepted from costs a few lookups a link and no replies
// unless it names a transfer of its own.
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
    // Ids looked up per peer until its link goes down.
    static constexpr qsizetype kAnsweredPerPeer = 32;

    // Whether the frame naming this id is looked into. Remembers the id.
    bool mayAnswer(const QString& peerId, bool fromReceiver, uint64_t id);
    // Whether an id unknown here is answered; `acceptedBefore` is asked once per link.
    bool answersUnknown(const QString& peerId, const std::function<bool()>& acceptedBefore);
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
