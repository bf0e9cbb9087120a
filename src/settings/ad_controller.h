#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "foundation/app_lifecycle.h"
#include "settings/ad_policy_cubit.h"

namespace pelu {

enum class AdPresentationResult { dismissed, unavailable };

// Presents full-screen ads.
class AdManager {
public:
    virtual ~AdManager() = default;
    virtual QCoro::Task<void> prepare() = 0;
    virtual QCoro::Task<AdPresentationResult> showInterstitial() = 0;
};

// The desktop build's manager: never shows anything.
class NoOpAdManager final : public AdManager {
public:
    QCoro::Task<void> prepare() override { co_return; }
    QCoro::Task<AdPresentationResult> showInterstitial() override { co_return AdPresentationResult::unavailable; }
};

// Offers an interstitial after a completed transfer and an app-open ad on return to the
// foreground; presentations run strictly one after another.
class AdController : public QObject {
    Q_OBJECT
public:
    AdController(AdPolicyCubit* policyCubit, std::unique_ptr<AdManager> adManager, QObject* parent = nullptr);
    ~AdController() override;

    // The controller of the application, which the pages' record lists use; null until the
    // start-up made one, and once it is gone.
    static AdController* shared();
    static void setShared(AdController* controller);

    AdPolicyCubit* policyCubit() const { return policyCubit_; }
    AdManager* adManager() const { return adManager_.get(); }
    bool isPresenting() const { return isPresenting_; }

    QCoro::Task<void> onTransferCompleted();
    QCoro::Task<void> onAppForeground();
    void dispose() { isDisposed_ = true; }

private:
    enum class FullscreenAdKind { interstitial, appOpen };
    struct Step;

    QCoro::Task<void> enqueueFullscreenPresentation(FullscreenAdKind kind);
    QCoro::Task<void> runChain();
    QCoro::Task<void> present(FullscreenAdKind kind);

    AdPolicyCubit* policyCubit_;
    std::unique_ptr<AdManager> adManager_;
    std::deque<std::shared_ptr<Step>> chain_;
    bool chainRunning_ = false;
    bool isPresenting_ = false;
    bool isDisposed_ = false;
};

// Runs the foreground action when the application comes back after it went to the background,
// unless the pause came from a full-screen ad being presented.
class AppOpenAdObserver final : public AppLifecycleObserver {
public:
    AppOpenAdObserver(std::function<void()> onForeground, std::function<bool()> isPresentingFullscreenAd);

    void didChangeAppLifecycleState(AppLifecycleState state) override;

private:
    std::function<void()> onForeground_;
    std::function<bool()> isPresentingFullscreenAd_;
    bool wasBackgrounded_ = false;
};

} // namespace pelu
