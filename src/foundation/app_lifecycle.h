#pragma once

#include <QList>
#include <QObject>

namespace pelu {

enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

QString toString(AppLifecycleState state);

class AppLifecycleObserver {
public:
    virtual ~AppLifecycleObserver() = default;
    virtual void didChangeAppLifecycleState(AppLifecycleState state) = 0;
};

// Where observers register for lifecycle changes.
class AppLifecycle {
public:
    virtual ~AppLifecycle() = default;
    virtual void addObserver(AppLifecycleObserver* observer) = 0;
    virtual void removeObserver(AppLifecycleObserver* observer) = 0;

    // The process-wide desktop lifecycle.
    static AppLifecycle& instance();
};

// Lifecycle of a desktop application. "resumed" means the application came back: one of its
// windows is shown again after all of them were hidden or minimised, or the system woke from
// sleep. Gaining the keyboard focus is not a return. A window shown for the first time is not
// one either.
class DesktopAppLifecycle final : public QObject, public AppLifecycle {
    Q_OBJECT
public:
    DesktopAppLifecycle();
    ~DesktopAppLifecycle() override;

    void addObserver(AppLifecycleObserver* observer) override;
    void removeObserver(AppLifecycleObserver* observer) override;

    // Feeds the state of the windows: whether any of them is visible and not minimised.
    void windowsChanged(bool anyShown);
    // Feeds a system sleep (true) or wake (false).
    void systemSleepChanged(bool sleeping);

    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void attach();
    void recheckWindows();
    void notify(AppLifecycleState state);

    QList<AppLifecycleObserver*> observers_;
    bool attached_ = false;
    bool everShown_ = false;
    bool shown_ = false;
};

} // namespace pelu
