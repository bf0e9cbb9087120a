/*
 * Turns window visibility and system sleep into lifecycle states for registered observers. The
 * first addObserver() hooks up an application event filter and the logind signal. Window events
 * lead through recheckWindows() to windowsChanged(), which compares with the remembered state,
 * while sleep signals go through systemSleepChanged(); both end in notify(). Only hidden, resumed
 * and paused are sent from here.
 */
#include "foundation/app_lifecycle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace pelu {

QString toString(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::detached: return QStringLiteral("detached");
    case AppLifecycleState::resumed: return QStringLiteral("resumed");
    case AppLifecycleState::inactive: return QStringLiteral("inactive");
    case AppLifecycleState::hidden: return QStringLiteral("hidden");
    case AppLifecycleState::paused: return QStringLiteral("paused");
    }
    return {};
}

AppLifecycle& AppLifecycle::instance()
{
    static auto* lifecycle = new DesktopAppLifecycle; // lives as long as the process
    return *lifecycle;
}

DesktopAppLifecycle::DesktopAppLifecycle() = default;

DesktopAppLifecycle::~DesktopAppLifecycle()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void DesktopAppLifecycle::addObserver(AppLifecycleObserver* observer)
{
    // A repeated registration keeps one entry, so an observer is told once. The pointer is not
    // owned: observers must be removed before they are destroyed.
    if (!observers_.contains(observer))
        observers_.append(observer);
    attach();
}

void DesktopAppLifecycle::removeObserver(AppLifecycleObserver* observer)
{
    observers_.removeAll(observer);
}

void DesktopAppLifecycle::attach()
{
    if (attached_)
        return;
    // Set even when there is no QGuiApplication yet, and not tried again, so the first observer
    // must be added after the application exists for window events to arrive.
    attached_ = true;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        // Records windows that are already on screen, so that showing them again after a hide
        // counts as a return.
        recheckWindows();
    }
    // Wake from sleep, as logind reports it; without a system bus there is none.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

bool DesktopAppLifecycle::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        if (qobject_cast<QWindow*>(watched) != nullptr) {
            // After the event has taken effect.
            QTimer::singleShot(0, this, &DesktopAppLifecycle::recheckWindows);
        }
        break;
    default: break;
    }
    // The filter only watches; returning true would keep the event from its target.
    return false;
}

void DesktopAppLifecycle::recheckWindows()
{
    bool anyShown = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // isVisible() stays true for a minimised window, so the visibility is checked as well.
        if (window->isVisible() && window->visibility() != QWindow::Minimized &&
            window->visibility() != QWindow::Hidden) {
            anyShown = true;
            break;
        }
    }
    windowsChanged(anyShown);
}

void DesktopAppLifecycle::windowsChanged(bool anyShown)
{
    // Opening a second window changes nothing and stays silent. As shown_ starts false, nothing is
    // reported as hidden before a first window appears.
    if (anyShown == shown_)
        return;
    shown_ = anyShown;
    if (!anyShown) {
        notify(AppLifecycleState::hidden);
        return;
    }
    // Read before it is set: the first show is silent, the next hide sends hidden and the show
    // after that sends resumed.
    const bool returning = everShown_;
    everShown_ = true;
    if (returning)
        notify(AppLifecycleState::resumed);
}

void DesktopAppLifecycle::systemSleepChanged(bool sleeping)
{
    notify(sleeping ? AppLifecycleState::paused : AppLifecycleState::resumed);
}

// Connected by its text signature through SLOT(), so a rename here would still compile but lose
// the signal.
void DesktopAppLifecycle::onPrepareForSleep(bool sleeping)
{
    systemSleepChanged(sleeping);
}

void DesktopAppLifecycle::notify(AppLifecycleState state)
{
    // Iterates over a copy because callbacks may add or remove observers. One removed during the
    // round is skipped by the check below; one added waits for the next round.
    const auto observers = observers_;
    for (AppLifecycleObserver* observer : observers) {
        if (observers_.contains(observer))
            observer->didChangeAppLifecycleState(state);
    }
}

} // namespace pelu
