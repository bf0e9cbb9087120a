#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

namespace pelu {

// The operations of the platform's window controller that the coordinator uses.
class DesktopWindowController {
public:
    virtual ~DesktopWindowController() = default;
    virtual QCoro::Task<void> ensureInitialized() = 0;
    virtual QCoro::Task<void> waitUntilReadyToShow() = 0;
    virtual void setNormalTitleBar() = 0;
    virtual bool isFullScreen() const = 0;
    virtual void leaveFullScreen() = 0;
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    virtual void setSize(const QSize& size) = 0;
    virtual QSize size() const = 0;
    // The available area of the window's screen, for centring.
    virtual QRect screenArea() const = 0;
    virtual void setPosition(const QPoint& topLeft) = 0;
    virtual void setMinimumSize(const QSize& size) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual QString title() const = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
};

// The controller over a Qt Quick window that a factory makes on initialisation.
class QuickWindowController final : public DesktopWindowController {
public:
    explicit QuickWindowController(std::function<QQuickWindow*()> factory);
    // Deletes the window it made.
    ~QuickWindowController() override;
    QQuickWindow* window() const { return window_; }

    QCoro::Task<void> ensureInitialized() override;
    QCoro::Task<void> waitUntilReadyToShow() override;
    void setNormalTitleBar() override;
    bool isFullScreen() const override;
    void leaveFullScreen() override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    void setSize(const QSize& size) override;
    QSize size() const override;
    QRect screenArea() const override;
    void setPosition(const QPoint& topLeft) override;
    void setMinimumSize(const QSize& size) override;
    void setTitle(const QString& title) override;
    QString title() const override;
    void show() override;
    void focus() override;

private:
    std::function<QQuickWindow*()> factory_;
    QPointer<QQuickWindow> window_;
};

// Prepares the one desktop window and holds what the desktop frame shares: the fixed layout
// numbers and the sidebar width.
class DesktopWindowStyleCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double sidebarWidth READ sidebarWidth WRITE setSidebarWidth NOTIFY sidebarWidthChanged)
    Q_PROPERTY(double windowBandHeight READ windowBandHeight CONSTANT)
    Q_PROPERTY(double promptTop READ promptTop CONSTANT)
    Q_PROPERTY(double minSidebarWidth READ minSidebarWidth CONSTANT)
    Q_PROPERTY(double maxSidebarWidth READ maxSidebarWidth CONSTANT)
public:
    static constexpr QSize kWindowSize{900, 700};
    static constexpr QSize kMinimumSize{900, 700};
    static constexpr const char* kInitialTitle = "Pelu";
    static constexpr double kInitialSidebarWidth = 180;
    static constexpr double kMinSidebarWidth = 160;
    static constexpr double kMaxSidebarWidth = 320;

    static DesktopWindowStyleCoordinator* instance();
    static DesktopWindowStyleCoordinator* create(QQmlEngine*, QJSEngine*);

    // Not default-constructible, so that QML takes the process instance through create().
    explicit DesktopWindowStyleCoordinator(QObject* parent);

    void setWindowController(std::unique_ptr<DesktopWindowController> controller);
    DesktopWindowController* windowController() const { return controller_.get(); }

    // Completes once the window controller is initialised; the options, showing, focusing and
    // the title from `titleProvider` follow when the window is ready.
    QCoro::Task<void> configureDesktopWindow(std::function<QString()> titleProvider);
    QCoro::Task<void> setTitle(const QString& title);
    // Completes when the set-up started by configureDesktopWindow has shown the window.
    bool isWindowShown() const { return shown_; }

    double sidebarWidth() const { return sidebarWidth_; }
    void setSidebarWidth(double width);
    double windowBandHeight() const { return 8; }
    double promptTop() const { return 14; }
    double minSidebarWidth() const { return kMinSidebarWidth; }
    double maxSidebarWidth() const { return kMaxSidebarWidth; }

    // Adds a drag movement to the sidebar width, clamped to 160..320; true when the width changed.
    Q_INVOKABLE bool handleSidebarDrag(double delta);

signals:
    void sidebarWidthChanged();
    void windowShown();

private:
    QCoro::Task<void> applyOptionsWhenReady(std::function<QString()> titleProvider);

    std::unique_ptr<DesktopWindowController> controller_;
    double sidebarWidth_ = kInitialSidebarWidth;
    bool shown_ = false;
};

} // namespace pelu
