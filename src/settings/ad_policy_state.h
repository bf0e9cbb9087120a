#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

namespace pelu {

// Thrown by AdPolicyState::fromJson for a stored value it cannot read.
class AdPolicyFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stored advertising policy state: install date, transfer count and session counters.
struct AdPolicyState {
    QDateTime firstInstallDate;
    qint64 totalTransferCount = 0;
    qint64 lastInterstitialTransferIndex = 0;
    std::optional<QDateTime> lastInterstitialShownAt;
    std::optional<QDateTime> lastAppOpenShownAt;
    std::optional<QDateTime> lastAdShownAt;
    qint64 sessionAdCount = 0;
    QString sessionId;

    static AdPolicyState initial(const QDateTime& now = QDateTime::currentDateTime());

    // Reads the stored form; throws AdPolicyFormatError with the reason.
    static AdPolicyState fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    QString toString() const;

    bool operator==(const AdPolicyState&) const = default;
};

struct AdPolicyConfig {
    std::chrono::milliseconds minInstallAge{0};
    QString toString() const;
};

enum class AdDecision { AdAllowed, AdDenied };

// Limits how often full-screen ads come.
class FullscreenAdFrequencyPolicy {
public:
    virtual ~FullscreenAdFrequencyPolicy() = default;
    virtual AdDecision evaluate(const AdPolicyState& state, const QDateTime& now) const = 0;
};

class AllowAllFullscreenAdFrequencyPolicy final : public FullscreenAdFrequencyPolicy {
public:
    AdDecision evaluate(const AdPolicyState&, const QDateTime&) const override { return AdDecision::AdAllowed; }
};

// ISO 8601 text of a local date-time without zone designator ("2026-03-07T09:05:02.007").
QString adPolicyDateText(const QDateTime& time);

} // namespace pelu
