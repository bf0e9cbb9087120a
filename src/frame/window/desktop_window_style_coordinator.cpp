/*
 * Puts a Qt Quick window behind a controller interface and drives its first appearance.
 * Configuring creates the window, then leaves a separate task to wait for the event loop, return
 * the window to a normal state, size, centre and show it, and set its title. Controller calls do
 * nothing or give an empty value while there is no window, so creation has to come first. The same
 * process-wide object holds the sidebar width, which QML reads and drags.
 */
#include "frame/window/desktop_window_style_coordinator.h"

#include "foundation/unawaited_task.h"

#include <algorithm>

#include <QGuiApplication>
#include <QJSEngine>
#include <QQuickWindow>
#include <QScreen>
#include <qcoro/qcorotimer.h>

namespace pelu {

// ---- QuickWindowController ----

QuickWindowController::QuickWindowController(std::function<QQuickWindow*()> factory) : factory_(std::move(factory)) {}

QuickWindowController::~QuickWindowController()
{
    // The QPointer turns null if the window was destroyed elsewhere, and deleting null does
    // nothing.
    delete window_.data();
}

QCoro::Task<void> QuickWindowController::ensureInitialized()
{
    // Repeated calls keep the living window; one that was destroyed meanwhile is made anew.
    if (!window_ && factory_)
        window_ = factory_();
    co_return;
}

QCoro::Task<void> QuickWindowController::waitUntilReadyToShow()
{
    // The window is ready once the event loop has had a turn after its creation.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

void QuickWindowController::setNormalTitleBar()
{
    if (!window_)
        return;
    Qt::WindowFlags flags = window_->flags();
    // The customise hint turns off the default title bar parts, so it is cleared before the wanted
    // ones are added. Unrelated flags are kept.
    flags &= ~(Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    flags |= Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
        Qt::WindowCloseButtonHint;
    window_->setFlags(flags);
}

bool QuickWindowController::isFullScreen() const
{
    return window_ && window_->windowStates().testFlag(Qt::WindowFullScreen);
}
void QuickWindowController::leaveFullScreen()
{
    // Clears one bit only, so a window that is also maximised stays so.
    if (window_)
        window_->setWindowStates(window_->windowStates() & ~Qt::WindowFullScreen);
}
bool QuickWindowController::isMaximized() const
{
    return window_ && window_->windowStates().testFlag(Qt::WindowMaximized);
}
void QuickWindowController::unmaximize()
{
    if (window_)
        window_->setWindowStates(window_->windowStates() & ~Qt::WindowMaximized);
}
bool QuickWindowController::isMinimized() const
{
    return window_ && window_->windowStates().testFlag(Qt::WindowMinimized);
}
void QuickWindowController::restore()
{
    if (window_)
        window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
}
void QuickWindowController::setSize(const QSize& size)
{
    if (window_)
        window_->resize(size);
}
QSize QuickWindowController::size() const
{
    // Without a window the size is invalid, which makes the coordinator fall back to kWindowSize.
    return window_ ? window_->size() : QSize();
}
QRect QuickWindowController::screenArea() const
{
    QScreen* screen = window_ && window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
void QuickWindowController::setPosition(const QPoint& topLeft)
{
    if (window_)
        window_->setPosition(topLeft);
}
void QuickWindowController::setMinimumSize(const QSize& size)
{
    if (window_)
        window_->setMinimumSize(size);
}
void QuickWindowController::setTitle(const QString& title)
{
    if (window_)
        window_->setTitle(title);
}
QString QuickWindowController::title() const
{
    return window_ ? window_->title() : QString();
}
void QuickWindowController::show()
{
    if (!window_)
        return;
    if (isMinimized())
        restore();
    window_->show();
}
void QuickWindowController::focus()
{
    if (window_)
        window_->requestActivate();
}

// ---- DesktopWindowStyleCoordinator ----

DesktopWindowStyleCoordinator* DesktopWindowStyleCoordinator::instance()
{
    static auto* coordinator = new DesktopWindowStyleCoordinator(nullptr);
    return coordinator;
}

DesktopWindowStyleCoordinator* DesktopWindowStyleCoordinator::create(QQmlEngine*, QJSEngine*)
{
    auto* coordinator = instance();
    // The QML engine would otherwise own the object and could delete it while instance() still
    // hands it out.
    QJSEngine::setObjectOwnership(coordinator, QJSEngine::CppOwnership);
    return coordinator;
}

DesktopWindowStyleCoordinator::DesktopWindowStyleCoordinator(QObject* parent) : QObject(parent) {}

void DesktopWindowStyleCoordinator::setWindowController(std::unique_ptr<DesktopWindowController> controller)
{
    controller_ = std::move(controller);
}

QCoro::Task<void> DesktopWindowStyleCoordinator::configureDesktopWindow(std::function<QString()> titleProvider)
{
    if (!controller_)
        co_return;
    co_await controller_->ensureInitialized();
    // The provider is moved into the task's own frame, since this coroutine may end before the
    // task calls it.
    startUnawaited(applyOptionsWhenReady(std::move(titleProvider)),
                   QStringLiteral("DesktopWindowStyleCoordinator.applyOptionsWhenReady"));
}

QCoro::Task<void> DesktopWindowStyleCoordinator::applyOptionsWhenReady(std::function<QString()> titleProvider)
{
    DesktopWindowController* c = controller_.get();
    co_await c->waitUntilReadyToShow();
    if (c != controller_.get())
        co_return;
    c->setNormalTitleBar();
    // These states are left first, so that the size and position below apply to a normal window.
    if (c->isFullScreen())
        c->leaveFullScreen();
    if (c->isMaximized())
        c->unmaximize();
    if (c->isMinimized())
        c->restore();
    // A screen smaller than the window (a small one, or a large scale factor) caps its size and
    // its minimum, and the window stays on it.
    const QRect area = c->screenArea();
    c->setSize(area.isValid() ? kWindowSize.boundedTo(area.size()) : kWindowSize);
    if (area.isValid()) {
        const QSize size = (c->size().isValid() ? c->size() : kWindowSize).boundedTo(area.size());
        // For a 1920x1040 area at the origin, center() is (959, 519); less (450, 350) and plus
        // one, a 900x700 window lands at (510, 170).
        const QPoint centred = area.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(1, 1);
        // On an area 899 wide with a window as wide, the added one gives 1 and the clamp brings it
        // back to 0. The bounded size keeps the upper limit from falling below the lower one, as
        // std::clamp requires.
        c->setPosition({std::clamp(centred.x(), area.left(), area.left() + area.width() - size.width()),
                        std::clamp(centred.y(), area.top(), area.top() + area.height() - size.height())});
    }
    c->setMinimumSize(area.isValid() ? kMinimumSize.boundedTo(area.size()) : kMinimumSize);
    c->setTitle(QString::fromLatin1(kInitialTitle));
    c->show();
    c->focus();
    if (titleProvider) {
        const QString title = titleProvider();
        if (!title.isEmpty())
            c->setTitle(title);
    }
    // Set before the signal, so a handler that asks isWindowShown() gets true.
    shown_ = true;
    emit windowShown();
}

QCoro::Task<void> DesktopWindowStyleCoordinator::setTitle(const QString& title)
{
    if (controller_)
        controller_->setTitle(title);
    co_return;
}

void DesktopWindowStyleCoordinator::setSidebarWidth(double width)
{
    // An equal value emits nothing, which keeps two-way bindings from looping. The width is stored
    // as given; the range is applied in handleSidebarDrag.
    if (sidebarWidth_ == width)
        return;
    sidebarWidth_ = width;
    emit sidebarWidthChanged();
}

bool DesktopWindowStyleCoordinator::handleSidebarDrag(double delta)
{
    // From 310 a drag of 20 stops at 320 and returns true; the next one leaves 320 and returns
    // false.
    const double next = std::clamp(sidebarWidth_ + delta, kMinSidebarWidth, kMaxSidebarWidth);
    if (next == sidebarWidth_)
        return false;
    setSidebarWidth(next);
    return true;
}

} // namespace pelu
