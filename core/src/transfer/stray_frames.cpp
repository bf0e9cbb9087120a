#include "stray_frames.h"

namespace pelu::core {

bool StrayFrames::mayAnswer(const QString& peerId, bool fromReceiver, uint64_t id,
                            const std::function<bool()>& acceptedBefore)
{
    Peer& peer = peers_[peerId];
    if (!peer.acceptedBefore)
        peer.acceptedBefore = acceptedBefore();
    const std::pair key{fromReceiver, id};
    if (!*peer.acceptedBefore || peer.answered.size() >= kAnsweredPerPeer || peer.answered.contains(key))
        return false;
    peer.answered.insert(key);
    return true;
}

} // namespace pelu::core
