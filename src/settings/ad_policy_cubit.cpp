/*
 * Keeps one policy state in memory and in the store. Construction loads the stored state or falls
 * back to a fresh one, then begins a new session. Later changes copy the state, edit the copy and
 * pass it to emitState, which drops it when nothing changed or the cubit is closed. Decisions only
 * read the state, so asking for one has no side effect.
 */
#include "settings/ad_policy_cubit.h"

#include <limits>

#include "foundation/persisted_state_store.h"

namespace pelu {

AdPolicyCubit::AdPolicyCubit(PersistedStateStore* store, Clock clock, AdPolicyConfig config,
                             std::shared_ptr<const FullscreenAdFrequencyPolicy> frequencyPolicy, QObject* parent)
    : QObject(parent), store_(store ? store : PersistedStateStore::storage()),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })), config_(config),
      frequencyPolicy_(frequencyPolicy ? std::move(frequencyPolicy)
                                       : std::make_shared<const AllowAllFullscreenAdFrequencyPolicy>()),
      state_(AdPolicyState::initial(clock_()))
{
    if (store_) {
        try {
            if (auto stored = store_->read(kStorageToken))
                state_ = AdPolicyState::fromJson(*stored);
        } catch (const std::exception&) {
            // An unreadable stored state is replaced by the initial one below.
        }
    }
    // Needed for a fresh state: resetSession may build an equal one within the same millisecond,
    // and emitState would then write nothing.
    persist();
    resetSession();
}

AdDecision AdPolicyCubit::evaluateInterstitial() const
{
    const QDateTime now = clock_();
    const qint64 age = state_.firstInstallDate.msecsTo(now);
    // With a minimum of 1000 ms, an age of 999 is denied and 1000 goes on to the frequency policy.
    // A clock set back before the install date gives a negative age, which is denied even at a
    // minimum of 0.
    if (age < config_.minInstallAge.count())
        return AdDecision::AdDenied;
    return frequencyPolicy_->evaluate(state_, now);
}

void AdPolicyCubit::onTransferCompleted()
{
    AdPolicyState next = state_;
    // A stored count at the largest value stays there instead of overflowing.
    if (next.totalTransferCount < std::numeric_limits<qint64>::max())
        next.totalTransferCount += 1;
    emitState(next);
}

void AdPolicyCubit::recordInterstitialShown()
{
    const QDateTime now = clock_();
    AdPolicyState next = state_;
    // Marks the transfer count at this ad: shown at 7, a later count of 10 means three transfers
    // since. An app-open ad leaves this mark alone.
    next.lastInterstitialTransferIndex = state_.totalTransferCount;
    next.lastInterstitialShownAt = now;
    next.lastAdShownAt = now;
    if (next.sessionAdCount < std::numeric_limits<qint64>::max())
        next.sessionAdCount += 1;
    emitState(next);
}

void AdPolicyCubit::recordAppOpenShown()
{
    const QDateTime now = clock_();
    AdPolicyState next = state_;
    next.lastAppOpenShownAt = now;
    next.lastAdShownAt = now;
    if (next.sessionAdCount < std::numeric_limits<qint64>::max())
        next.sessionAdCount += 1;
    emitState(next);
}

void AdPolicyCubit::resetSession()
{
    AdPolicyState next = state_;
    next.sessionAdCount = 0;
    next.sessionId = QString::number(clock_().toMSecsSinceEpoch());
    emitState(next);
}

void AdPolicyCubit::emitState(const AdPolicyState& next)
{
    if (closed_ || next == state_)
        return;
    state_ = next;
    // Written before the signal, so listeners run when the new state has already been handed to
    // the store.
    persist();
    emit stateChanged();
}

void AdPolicyCubit::persist()
{
    if (store_)
        store_->write(kStorageToken, state_.toJson());
}

} // namespace pelu
