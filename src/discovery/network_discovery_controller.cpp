/*
 * Restarts peer discovery when the network may have changed. The first start, the debounced
 * connectivity changes and the return to the foreground all lead to _rediscover, which stops the
 * old session, pauses, and then builds, subscribes to and starts a new one. Session events are
 * translated and sent out on the controller's own stream. Since restarts can overlap at each
 * co_await, they check _generation to see whether they are still the newest, and alive_ to see
 * whether the controller still exists.
 */
#include "discovery/network_discovery_controller.h"

#include "discovery/discovery_errors.h"

#include "foundation/unawaited_task.h"

namespace pelu {

QString toString(DiscoveryRestartReason reason)
{
    switch (reason) {
    case DiscoveryRestartReason::initialStart: return QStringLiteral("initialStart");
    case DiscoveryRestartReason::connectivityChanged: return QStringLiteral("connectivityChanged");
    case DiscoveryRestartReason::appResumed: return QStringLiteral("appResumed");
    }
    return {};
}

QString toString(DiscoveryStopReason reason)
{
    switch (reason) {
    case DiscoveryStopReason::restarting: return QStringLiteral("restarting");
    case DiscoveryStopReason::noNetwork: return QStringLiteral("noNetwork");
    case DiscoveryStopReason::error: return QStringLiteral("error");
    }
    return {};
}

NetworkDiscoveryController::NetworkDiscoveryController(std::shared_ptr<NetworkConnectivityMonitor> connectivity,
                                                       SessionFactory sessionFactory, AppLifecycle& lifecycle,
                                                       TimerSource& timers)
    : connectivity_(std::move(connectivity)), sessionFactory_(std::move(sessionFactory)), lifecycle_(lifecycle),
      timers_(timers), debounceTimer_(timers.makeTimer())
{
}

NetworkDiscoveryController::~NetworkDiscoveryController()
{
    *alive_ = false;
    if (observing_)
        lifecycle_.removeObserver(this);
}

QCoro::Task<> NetworkDiscoveryController::start()
{
    if (started_ || stopped_)
        co_return;
    // A copy of the pointer, not a reference to the member: after the co_await the controller may
    // be destroyed, and only the copy can still be read then.
    const auto alive = alive_;
    // Set before anything can fail. If checkConnectivity throws, the caller gets the exception,
    // but observer and subscription stay in place, so a later network change or resume still
    // starts discovery.
    started_ = true;
    lifecycle_.addObserver(this);
    observing_ = true;
    // Subscribes before asking for the current state, so that a change during the check is not
    // lost.
    connectivitySubscription_ =
        connectivity_->onConnectivityChanged().subscribe([this, alive](const QList<NetworkConnectivityKind>& kinds) {
            if (*alive)
                _scheduleRediscovery(kinds);
        });
    const QList<NetworkConnectivityKind> kinds = co_await connectivity_->checkConnectivity();
    if (!*alive)
        co_return;
    // If stop() ran during the check, _rediscover returns at once.
    co_await _rediscover(kinds, DiscoveryRestartReason::initialStart);
}

QCoro::Task<> NetworkDiscoveryController::stop()
{
    if (stopped_)
        co_return;
    const auto alive = alive_;
    stopped_ = true;
    // Restarts under way see a newer generation and build nothing more.
    ++_generation;
    debounceTimer_->cancel();
    connectivitySubscription_.cancel();
    if (observing_) {
        lifecycle_.removeObserver(this);
        observing_ = false;
    }
    // Emptied before waiting, so that a restart under way finds no session and doesn't stop the
    // same one again. This path emits no DiscoveryScanningStopped; only a failure is reported.
    std::shared_ptr<PeerDiscoverySession> session = std::exchange(currentSession_, nullptr);
    currentSubscription_.cancel();
    if (!session)
        co_return;
    std::exception_ptr failure;
    try {
        co_await session->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive && failure) {
        _emit(DiscoveryError{errorText(failure), QStringLiteral("NetworkDiscoveryController::stop")});
    }
}

// With changes at 0, 400 and 900 ms, a single restart runs at about 1900 ms, with the list from
// the last change.
void NetworkDiscoveryController::_scheduleRediscovery(QList<NetworkConnectivityKind> kinds)
{
    // Each change starts the delay again, with the newest list.
    debounceTimer_->start(static_cast<int>(debounceDelay.count()), [this, kinds = std::move(kinds)]() {
        startUnawaited(_rediscover(kinds, DiscoveryRestartReason::connectivityChanged), QStringLiteral("rediscovery"));
    });
}

void NetworkDiscoveryController::didChangeAppLifecycleState(AppLifecycleState state)
{
    // Only resuming matters; discovery is not stopped when the application goes to the background.
    if (state != AppLifecycleState::resumed || stopped_)
        return;
    startUnawaited(_resume(), QStringLiteral("discovery resume"));
}

QCoro::Task<> NetworkDiscoveryController::_resume()
{
    const auto alive = alive_;
    QList<NetworkConnectivityKind> kinds;
    try {
        kinds = co_await connectivity_->checkConnectivity();
    } catch (...) {
        co_return; // no connectivity answer: this restart is abandoned
    }
    if (!*alive)
        co_return;
    co_await _rediscover(kinds, DiscoveryRestartReason::appResumed);
}

bool NetworkDiscoveryController::_hasUsableNetwork(const QList<NetworkConnectivityKind>& kinds)
{
    // An empty list counts as no network; one kind other than none is enough.
    for (const auto kind : kinds) {
        if (kind != NetworkConnectivityKind::none)
            return true;
    }
    return false;
}

QCoro::Task<> NetworkDiscoveryController::_rediscover(QList<NetworkConnectivityKind> kinds,
                                                      DiscoveryRestartReason reason)
{
    if (stopped_)
        co_return;
    const auto alive = alive_;
    // Raised before the first co_await, which makes older restarts obsolete at once. If restart 1
    // is in its pause when restart 2 begins, it wakes, sees 2 instead of 1 and returns without
    // building a session.
    const int generation = ++_generation;
    _emit(DiscoveryRestartRequested{reason});
    const bool usable = _hasUsableNetwork(kinds);
    // The old session is stopped even when there is no network. The restart then ends here, and a
    // later connectivity change or resume begins a new one.
    co_await _stopCurrentSession(usable ? DiscoveryStopReason::restarting : DiscoveryStopReason::noNetwork);
    if (!*alive || !usable)
        co_return;

    co_await sleepOn(timers_, restartPause);
    // Covers stop() as well, since that raises the generation too.
    if (!*alive || _generation != generation)
        co_return;

    std::shared_ptr<PeerDiscoverySession> session = sessionFactory_();
    // Nothing is awaited between the generation check and this line, so no other restart can have
    // put its session here in the meantime.
    currentSession_ = session;
    // Subscribes before start(), so that peers found while starting are reported. The generation
    // check drops events of a session that has been replaced.
    currentSubscription_ = session->events().subscribe([this, alive, generation](const PeerDiscoveryEvent& event) {
        if (!*alive || _generation != generation)
            return;
        _handleSessionEvent(event);
    });

    // Kept for after the handler, because C++ allows no co_await inside a catch block and the
    // cleanup below needs one.
    std::exception_ptr failure;
    try {
        co_await session->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (!failure) {
        // A session stopped during its start may return without an error, so success alone doesn't
        // mean that scanning runs.
        if (_generation == generation)
            _emit(DiscoveryScanningStarted{});
        co_return;
    }
    // Reported even when a newer restart has taken over; only the stop below depends on the
    // generation.
    _emit(DiscoveryError{errorText(failure), QStringLiteral("NetworkDiscoveryController::_rediscover")});
    // When a newer restart began, it has stopped this session already.
    if (_generation == generation)
        co_await _stopCurrentSession(DiscoveryStopReason::error);
}

QCoro::Task<> NetworkDiscoveryController::_stopCurrentSession(DiscoveryStopReason reason)
{
    const auto alive = alive_;
    std::shared_ptr<PeerDiscoverySession> session = std::exchange(currentSession_, nullptr);
    // Cancelled before the session is stopped, so nothing it sends while stopping is passed on.
    currentSubscription_.cancel();
    if (session) {
        std::exception_ptr failure;
        try {
            co_await session->stop();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive)
            co_return;
        // A failed stop is reported but does not hold up the restart.
        if (failure) {
            _emit(
                DiscoveryError{errorText(failure), QStringLiteral("NetworkDiscoveryController::_stopCurrentSession")});
        }
    }
    // Sent also when there was no session. A first start with a network therefore emits
    // DiscoveryRestartRequested, DiscoveryScanningStopped with restarting, and then
    // DiscoveryScanningStarted.
    _emit(DiscoveryScanningStopped{reason});
}

void NetworkDiscoveryController::_handleSessionEvent(const PeerDiscoveryEvent& event)
{
    if (const auto* resolved = std::get_if<PeerDiscoveryServiceResolved>(&event)) {
        _emit(DiscoveryServiceResolved{resolved->service});
    } else if (const auto* updated = std::get_if<PeerDiscoveryServiceUpdated>(&event)) {
        _emit(DiscoveryServiceUpdated{updated->service});
    } else if (const auto* lost = std::get_if<PeerDiscoveryServiceLost>(&event)) {
        _emit(DiscoveryServiceLost{lost->service});
    } else if (const auto* error = std::get_if<PeerDiscoveryError>(&event)) {
        // An error from a running session is only passed on; it neither stops the session nor
        // causes a restart.
        _emit(DiscoveryError{error->error, error->stackTrace});
    }
}

void NetworkDiscoveryController::_emit(NetworkDiscoveryEvent event)
{
    events_.add(std::move(event));
}

} // namespace pelu
