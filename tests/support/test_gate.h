#pragma once

// A gate for held fake answers: what waits on it goes on once the test opens it.

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

namespace pelu::testing {

class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen = false;
    void open()
    {
        if (isOpen)
            return;
        isOpen = true;
        emit opened();
    }
    QCoro::Task<> wait()
    {
        if (!isOpen)
            co_await qCoro(this, &Gate::opened);
    }
signals:
    void opened();
};

} // namespace pelu::testing
