/*
 * Delays and stretches a busy flag with two one-shot timers, so that short work shows nothing and
 * an indicator once shown does not flicker. With the defaults, 250 ms of work never shows, while
 * 450 ms of work shows from 400 to 700 ms. `showTimer_` raises the flag and starts
 * `minimumTimer_`; hide() lowers it once the work is over and the minimum has passed.
 */
#include "controls/widgets/delayed_busy_builder.h"

namespace pelu {

DelayedBusyBuilder::DelayedBusyBuilder(QObject* parent)
    : QObject(parent), showTimer_(TimerSource::system().makeTimer()), minimumTimer_(TimerSource::system().makeTimer())
{
}

DelayedBusyBuilder::DelayedBusyBuilder(TimerSource& timers, bool busy, QObject* parent)
    : QObject(parent), showTimer_(timers.makeTimer()), minimumTimer_(timers.makeTimer()), busy_(busy)
{
    setUp();
}

DelayedBusyBuilder::~DelayedBusyBuilder()
{
    showTimer_->cancel();
    minimumTimer_->cancel();
}

void DelayedBusyBuilder::componentComplete()
{
    setUp();
}

void DelayedBusyBuilder::setUp()
{
    complete_ = true;
    if (busy_)
        scheduleShow();
}

void DelayedBusyBuilder::setShowDelay(int ms)
{
    if (showDelay_ == ms)
        return;
    showDelay_ = ms;
    emit showDelayChanged();
}

void DelayedBusyBuilder::setMinimumShowTime(int ms)
{
    if (minimumShow_ == ms)
        return;
    minimumShow_ = ms;
    emit minimumShowTimeChanged();
}

void DelayedBusyBuilder::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
    // Before set-up the value is only recorded; setUp() starts the delay once all properties are
    // in place.
    if (!complete_)
        return;
    if (!busy_) {
        showTimer_->cancel();
        scheduleHide();
    } else if (!showBusy_) {
        // If the indicator is still up from earlier work it simply stays up, with no new delay.
        scheduleShow();
    }
}

void DelayedBusyBuilder::scheduleShow()
{
    showTimer_->cancel();
    showTimer_->start(showDelay_, [this] {
        if (!busy_)
            return;
        minimumPassed_ = false;
        if (!showBusy_) {
            showBusy_ = true;
            emit showBusyChanged();
        }
        minimumTimer_->start(minimumShow_, [this] {
            minimumPassed_ = true;
            if (!busy_)
                hide();
        });
    });
}

void DelayedBusyBuilder::scheduleHide()
{
    // When the minimum is still running, its own callback does the hiding.
    if (showBusy_ && minimumPassed_)
        hide();
}

void DelayedBusyBuilder::hide()
{
    if (busy_)
        return;
    minimumPassed_ = false;
    minimumTimer_->cancel();
    if (showBusy_) {
        showBusy_ = false;
        emit showBusyChanged();
    }
}

} // namespace pelu
