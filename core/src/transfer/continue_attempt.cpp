/*
 * Keeps one attempt at a time, marked by a nonzero id_. begin() sets it, and both outcomes go
 * through end(), which clears it, remembers it in ended_ and calls the reply. The timer only
 * reports expiry: the handler passed in has to fail the attempt.
 */
#include "continue_attempt.h"

#include <algorithm>
#include <utility>

#include <QRandomGenerator>

namespace pelu::core {

uint64_t ContinueAttempt::begin(Step first, Reply reply, int withinMs, std::function<void(uint64_t id)> expired)
{
    fail(QStringLiteral("another Continue began"));
    // An id still in ended_ would be both under way and over, so it is drawn again.
    do
        id_ = QRandomGenerator::global()->generate64();
    while (id_ == 0 || ended(id_));
    step_ = first;
    reply_ = std::move(reply);
    deadline_.disconnect();
    // Queued: the handler may end the attempt, and with it this connection.
    QObject::connect(
        &deadline_, &QTimer::timeout, &deadline_, [expired = std::move(expired), id = id_] { expired(id); },
        Qt::QueuedConnection);
    // A timeout already queued when the attempt ends can still arrive, so the handler must check
    // its id with is().
    deadline_.start(withinMs);
    return id_;
}

bool ContinueAttempt::ended(uint64_t id) const
{
    return id != 0 && std::find(ended_.begin(), ended_.end(), id) != ended_.end();
}

bool ContinueAttempt::end(bool ok, const QString& why)
{
    if (id_ == 0)
        return false;
    deadline_.stop();
    deadline_.disconnect();
    // Cleared before the reply runs, so running() is already false there and a nested end()
    // returns false.
    ended_.push_back(std::exchange(id_, 0));
    // The 17th ended id pushes out the first, for which ended() then returns false.
    if (ended_.size() > kEndedKept)
        ended_.pop_front();
    // Taken out first: the answer may begin another attempt.
    if (const Reply reply = std::exchange(reply_, {}))
        reply(ok, why);
    return true;
}

const char* ContinueAttempt::stepName(Step step)
{
    switch (step) {
    case Step::Linking: return "linking again";
    case Step::Settling: return "measuring the part files";
    case Step::Asking: return "waiting for the offsets";
    case Step::Answered: return "waiting for the other side to go on";
    }
    return "";
}

} // namespace pelu::core
