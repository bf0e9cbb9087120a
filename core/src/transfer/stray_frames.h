// Resumes of transfers a peer has none of here: the first few of a peer's link are answered
// (how the transfer ended, looked up in the database), each id once; the rest are not, so that
// a peer naming transfers that do not exist costs no database work and gets no replies.
#pragma once

#include <cstdint>
#include <utility>

#include <QHash>
#include <QSet>
#include <QString>

namespace pelu::core {

class StrayFrames {
public:
    // Resumes answered per peer until its link goes down.
    static constexpr qsizetype kAnsweredPerPeer = 32;

    // Whether the resume of this id may be answered: the first time for the id, while the peer
    // has answers left. Remembers it.
    bool mayAnswer(const QString& peerId, bool fromReceiver, uint64_t id);
    // The peer's link went down: its next link starts afresh.
    void forget(const QString& peerId) { answered_.remove(peerId); }

private:
    // Per peer, the ids answered, with whether the receiver's side named them.
    QHash<QString, QSet<std::pair<bool, uint64_t>>> answered_;
};

} // namespace pelu::core
