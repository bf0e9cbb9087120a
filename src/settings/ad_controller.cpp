/*
 * Turns a finished transfer or a return to the foreground into a queued step when the policy
 * allows an ad. A single running chain takes steps from the front of the queue, has the manager
 * show each one, and then fires the step's signal to resume the caller that queued it. The
 * coroutines that use the controller after a wait hold a QPointer to it, since it may be destroyed
 * in the meantime. The observer turns pause and resume events into the foreground callback.
 */
#include "settings/ad_controller.h"

#include <cstdio>

#include <qcoro/qcorosignal.h>

#include "foundation/unawaited_task.h"

namespace pelu {

class AdStepSignal : public QObject {
    Q_OBJECT
signals:
    void done();
};

// One queued presentation; its signal fires when it has run (or was skipped).
struct AdController::Step {
    explicit Step(FullscreenAdKind k) : kind(k) {}
    FullscreenAdKind kind;
    bool finished = false;
    AdStepSignal signal;
    void finish()
    {
        if (finished)
            return;
        finished = true;
        emit signal.done();
    }
};

namespace {

QPointer<AdController>& sharedController()
{
    static QPointer<AdController> controller;
    return controller;
}

} // namespace

AdController* AdController::shared()
{
    return sharedController().data();
}

void AdController::setShared(AdController* controller)
{
    sharedController() = controller;
}

AdController::AdController(AdPolicyCubit* policyCubit, std::unique_ptr<AdManager> adManager, QObject* parent)
    : QObject(parent), policyCubit_(policyCubit), adManager_(std::move(adManager))
{
    // A cubit that already has a parent keeps that owner; otherwise it becomes a child and is
    // deleted with the controller.
    if (policyCubit_ && !policyCubit_->parent())
        policyCubit_->setParent(this);
}

AdController::~AdController()
{
    // Set before the waiting callers are released, so that a new request from one of them returns
    // early. A step being presented has already left the queue, and runChain finishes that one.
    isDisposed_ = true;
    for (auto& step : chain_)
        step->finish();
}

QCoro::Task<void> AdController::onTransferCompleted()
{
    if (isDisposed_)
        co_return;
    // The transfer is counted first, whatever the decision, so the policy judges with the new
    // count.
    policyCubit_->onTransferCompleted();
    if (policyCubit_->evaluateInterstitial() == AdDecision::AdAllowed) {
        co_await enqueueFullscreenPresentation(FullscreenAdKind::interstitial);
    }
}

QCoro::Task<void> AdController::onAppForeground()
{
    if (isDisposed_)
        co_return;
    if (policyCubit_->evaluateInterstitial() == AdDecision::AdAllowed) {
        co_await enqueueFullscreenPresentation(FullscreenAdKind::appOpen);
    }
}

QCoro::Task<void> AdController::enqueueFullscreenPresentation(FullscreenAdKind kind)
{
    auto step = std::make_shared<Step>(kind);
    chain_.push_back(step);
    if (!chainRunning_)
        startUnawaited(runChain(), QStringLiteral("AdController.runChain"));
    // runChain starts running inside the call above, so the step may already be finished when the
    // manager answers without suspending. Waiting for a signal that has already fired would not
    // end.
    if (!step->finished)
        co_await qCoro(&step->signal, &AdStepSignal::done);
}

QCoro::Task<void> AdController::runChain()
{
    chainRunning_ = true;
    QPointer<AdController> self(this);
    while (self && !chain_.empty()) {
        auto step = chain_.front();
        chain_.pop_front();
        co_await present(step->kind);
        // present() handles its own exceptions, so a failed ad also gets here and releases its
        // caller. The local shared_ptr keeps the step alive even when the controller is gone.
        step->finish();
    }
    if (self)
        chainRunning_ = false;
}

QCoro::Task<void> AdController::present(FullscreenAdKind kind)
{
    QPointer<AdController> self(this);
    try {
        if (isDisposed_)
            co_return;
        co_await adManager_->prepare();
        // self is tested first, because isDisposed_ is a member and must not be read after
        // destruction.
        if (!self || isDisposed_)
            co_return;
        isPresenting_ = true;
        AdPresentationResult result = AdPresentationResult::unavailable;
        try {
            result = co_await adManager_->showInterstitial();
        } catch (...) {
            if (self)
                isPresenting_ = false;
            // Goes to the outer handlers, which log it, so the chain can continue with its next
            // step.
            throw;
        }
        if (!self)
            co_return;
        isPresenting_ = false;
        if (result == AdPresentationResult::dismissed) {
            // Both kinds were shown through showInterstitial(); kind only selects what is
            // recorded.
            if (kind == FullscreenAdKind::interstitial) {
                policyCubit_->recordInterstitialShown();
            } else {
                policyCubit_->recordAppOpenShown();
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stdout, "Fullscreen ad presentation failed: %s\n", error.what());
        std::fflush(stdout);
    } catch (...) {
        std::fprintf(stdout, "Fullscreen ad presentation failed: unknown error\n");
        std::fflush(stdout);
    }
}

AppOpenAdObserver::AppOpenAdObserver(std::function<void()> onForeground, std::function<bool()> isPresentingFullscreenAd)
    : onForeground_(std::move(onForeground)), isPresentingFullscreenAd_(std::move(isPresentingFullscreenAd))
{
}

void AppOpenAdObserver::didChangeAppLifecycleState(AppLifecycleState state)
{
    // A pause during an ad leaves the flag as it was, so the resume after it runs nothing. Two
    // pauses followed by one resume run the action once.
    if (state == AppLifecycleState::paused) {
        if (!(isPresentingFullscreenAd_ && isPresentingFullscreenAd_()))
            wasBackgrounded_ = true;
    } else if (state == AppLifecycleState::resumed) {
        if (wasBackgrounded_) {
            wasBackgrounded_ = false;
            if (onForeground_)
                onForeground_();
        }
    }
}

} // namespace pelu

#include "ad_controller.moc"
