#include "stray_frames.h"

namespace pelu::core {

bool StrayFrames::mayAnswer(const QString& peerId, bool fromReceiver, uint64_t id)
{
    QSet<std::pair<bool, uint64_t>>& ids = answered_[peerId];
    const std::pair key{fromReceiver, id};
    if (ids.size() >= kAnsweredPerPeer || ids.contains(key))
        return false;
    ids.insert(key);
    return true;
}

} // namespace pelu::core
