/*
 * Runs queued jobs one at a time: run() files a job under its peer, and a single drain() takes one
 * job per peer in rotation. The mutex guards the queues but is not held while a job runs, so run()
 * does not wait for it.
 */
#include "offer_turns.h"

#include <utility>

namespace pelu::core {

OfferTurns::OfferTurns()
{
    pool_.setMaxThreadCount(1);
}

OfferTurns::~OfferTurns()
{
    pool_.waitForDone();
}

void OfferTurns::run(const QString& peerId, std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    auto& queue = waiting_[peerId];
    queue.push_back(std::move(job));
    // A peer whose job runs takes its turn again once that is done.
    if (queue.size() == 1 && peerId != running_)
        turns_.push_back(peerId);
    if (!draining_) {
        draining_ = true;
        pool_.start([this] { drain(); });
    }
}

void OfferTurns::drain()
{
    std::unique_lock lock(mutex_);
    while (!turns_.empty()) {
        const QString peer = turns_.front();
        turns_.pop_front();
        auto& queue = waiting_[peer];
        std::function<void()> job = std::move(queue.front());
        queue.pop_front();
        if (queue.empty())
            waiting_.remove(peer);
        running_ = peer;
        lock.unlock();
        job();
        lock.lock();
        running_.clear();
        // Peers that came meanwhile go first.
        if (waiting_.contains(peer))
            turns_.push_back(peer);
    }
    // Cleared under the same lock that found turns_ empty, so a job handed in now starts a new
    // drain() instead of being left waiting.
    draining_ = false;
}

void OfferTurns::waitForDone()
{
    pool_.waitForDone();
}

} // namespace pelu::core
