#pragma once

#include <memory>

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include "foundation/timing/timer_source.h"

namespace pelu {

// Turns a busy flag into a show-busy flag that rises only when the work lasts longer than
// `showDelay` and then stays up at least `minimumShowTime`.
class DelayedBusyBuilder : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(int showDelay READ showDelay WRITE setShowDelay NOTIFY showDelayChanged)
    Q_PROPERTY(int minimumShowTime READ minimumShowTime WRITE setMinimumShowTime NOTIFY minimumShowTimeChanged)
    Q_PROPERTY(bool showBusy READ showBusy NOTIFY showBusyChanged)
public:
    static constexpr int kShowDelayMs = 400;
    static constexpr int kMinimumShowMs = 300;

    // Made by QML: set up once its properties are set.
    explicit DelayedBusyBuilder(QObject* parent = nullptr);
    // Made in code: set up at once with `busy`.
    DelayedBusyBuilder(TimerSource& timers, bool busy, QObject* parent = nullptr);
    ~DelayedBusyBuilder() override;

    bool busy() const { return busy_; }
    void setBusy(bool busy);
    int showDelay() const { return showDelay_; }
    void setShowDelay(int ms);
    int minimumShowTime() const { return minimumShow_; }
    void setMinimumShowTime(int ms);
    bool showBusy() const { return showBusy_; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void busyChanged();
    void showDelayChanged();
    void minimumShowTimeChanged();
    void showBusyChanged();

private:
    void setUp();
    void scheduleShow();
    void scheduleHide();
    void hide();

    std::unique_ptr<OneShotTimer> showTimer_;
    std::unique_ptr<OneShotTimer> minimumTimer_;
    bool complete_ = false;
    bool busy_ = false;
    bool showBusy_ = false;
    bool minimumPassed_ = false;
    int showDelay_ = kShowDelayMs;
    int minimumShow_ = kMinimumShowMs;
};

} // namespace pelu
