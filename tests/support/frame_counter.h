#pragma once

// Counts the frames a Quick window draws, for tests of pages that draw nothing at rest.
//   FrameCounter { id: frames; window: someItem.Window.window }
//   compare(frames.framesAtRest(), 0)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickWindow>

namespace pelu::testing {

class FrameCounter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using QObject::QObject;

    QQuickWindow* window() const { return window_; }
    void setWindow(QQuickWindow* window)
    {
        if (window_ == window)
            return;
        disconnect(connection_);
        window_ = window;
        // frameSwapped may come from the render thread.
        if (window_) {
            connection_ =
                connect(window_, &QQuickWindow::frameSwapped, this, &FrameCounter::onFrame, Qt::QueuedConnection);
        }
        emit windowChanged();
    }
    int count() const { return count_; }

    // Waits until the window has drawn no frame for `quietMs` in a row (at most `deadlineMs`),
    // then gives the frames drawn over the next `windowMs`; -1 when it never went quiet.
    Q_INVOKABLE int framesAtRest(int quietMs = 1000, int windowMs = 3000, int deadlineMs = 30000)
    {
        QElapsedTimer total;
        total.start();
        sinceFrame_.start();
        while (sinceFrame_.elapsed() < quietMs) {
            if (total.elapsed() > deadlineMs)
                return -1;
            pump();
        }
        const int before = count_;
        QElapsedTimer window;
        window.start();
        while (window.elapsed() < windowMs)
            pump();
        return count_ - before;
    }

signals:
    void windowChanged();
    void countChanged();

private:
    static void pump() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20); }
    void onFrame()
    {
        ++count_;
        sinceFrame_.start();
        emit countChanged();
    }

    QPointer<QQuickWindow> window_;
    QMetaObject::Connection connection_;
    QElapsedTimer sinceFrame_;
    int count_ = 0;
};

} // namespace pelu::testing
