/*
 * Remembers per peer which stray ids were looked into and whether the peer was accepted before,
 * until forget() is called.
 */
#include "stray_frames.h"

namespace pelu::core {

bool StrayFrames::mayAnswer(const QString& peerId, bool fromReceiver, uint64_t id)
{
    Peer& peer = peers_[peerId];
    const std::pair key{fromReceiver, id};
    // With 32 ids held, a 33rd is refused, as is a repeat of one held.
    if (peer.answered.size() >= kAnsweredPerPeer || peer.answered.contains(key))
        return false;
    peer.answered.insert(key);
    return true;
}

bool StrayFrames::answersUnknown(const QString& peerId, const std::function<bool()>& acceptedBefore)
{
    Peer& peer = peers_[peerId];
    if (!peer.acceptedBefore)
        peer.acceptedBefore = acceptedBefore();
    return *peer.acceptedBefore;
}

} // namespace pelu::core
