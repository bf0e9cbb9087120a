// Offer checks on one worker thread, one peer's offers in the order they came and the peers
// in turn: a peer with many offers waiting delays another's next one by at most the check
// under way.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <QHash>
#include <QString>
#include <QThreadPool>

namespace pelu::core {

class OfferTurns {
public:
    OfferTurns();
    ~OfferTurns();
    OfferTurns(const OfferTurns&) = delete;
    OfferTurns& operator=(const OfferTurns&) = delete;

    void run(const QString& peerId, std::function<void()> job);
    // Returns once every job handed in so far has run.
    void waitForDone();

private:
    void drain();

    std::mutex mutex_;
    QHash<QString, std::deque<std::function<void()>>> waiting_;
    // Peers with jobs waiting, next first; a peer whose job runs joins at the back once it is done.
    std::deque<QString> turns_;
    QString running_;
    bool draining_ = false;
    QThreadPool pool_;
};

} // namespace pelu::core
