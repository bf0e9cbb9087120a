#pragma once

// A gate for held fake answers: what waits on it goes on once the test opens it.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

namespace pelu::testing {

class Gate {
public:
    Gate() { promise_.start(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    bool isOpen() const { return open_; }
    void open()
    {
        if (open_)
            return;
        open_ = true;
        promise_.finish();
    }
    QCoro::Task<> wait()
    {
        QFuture<void> opened = promise_.future();
        co_await opened;
    }

private:
    QPromise<void> promise_;
    bool open_ = false;
};

} // namespace pelu::testing
