#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "settings/ad_policy_state.h"

namespace pelu {

class PersistedStateStore;

// Holds the advertising policy state, decides whether an ad may be shown and stores every
// new state under "AdPolicyCubit" in the persisted-state store.
class AdPolicyCubit : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr const char* kStorageToken = "AdPolicyCubit";

    // `store` null means the process-wide store (PersistedStateStore::storage()).
    explicit AdPolicyCubit(PersistedStateStore* store = nullptr, Clock clock = {}, AdPolicyConfig config = {},
                           std::shared_ptr<const FullscreenAdFrequencyPolicy> frequencyPolicy = {},
                           QObject* parent = nullptr);

    const AdPolicyState& state() const { return state_; }
    const AdPolicyConfig& config() const { return config_; }
    bool isClosed() const { return closed_; }

    AdDecision evaluateInterstitial() const;

    void onTransferCompleted();
    void recordInterstitialShown();
    void recordAppOpenShown();

    void close() { closed_ = true; }

signals:
    void stateChanged();

private:
    void emitState(const AdPolicyState& next);
    void persist();
    void resetSession();

    PersistedStateStore* store_;
    Clock clock_;
    AdPolicyConfig config_;
    std::shared_ptr<const FullscreenAdFrequencyPolicy> frequencyPolicy_;
    AdPolicyState state_;
    bool closed_ = false;
};

} // namespace pelu
