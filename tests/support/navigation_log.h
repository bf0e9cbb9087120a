#pragma once

// The pages' navigation in a Qt Quick test: the moves the pages ask of Navigator, kept in order
// as "push <transferId> <category>" and "pop"; there is a page to go back to while `canPop` is set.
//   NavigationLog { }  (registered by the test's main; it takes over Navigator while it lives)
//   compare(NavigationLog.moves, ["push 7 1"])

#include <QObject>
#include <QStringList>

#include "controls/navigation/navigator.h"

namespace pelu::testing {

class NavigationLog : public QObject, public PageNavigation {
    Q_OBJECT
    Q_PROPERTY(QStringList moves READ moves NOTIFY movesChanged)
    Q_PROPERTY(bool canPop READ canPop WRITE setCanPop NOTIFY canPopChanged)
public:
    NavigationLog() { Navigator::instance()->setNavigation(this); }
    ~NavigationLog() override { Navigator::instance()->setNavigation(nullptr); }

    void pushTransferDetail(const QString& transferId, int category) override
    {
        add(QStringLiteral("push %1 %2").arg(transferId).arg(category));
    }
    bool pop() override
    {
        add(QStringLiteral("pop"));
        return false;
    }
    bool canPop() const override { return canPop_; }
    void setCanPop(bool canPop)
    {
        if (canPop_ == canPop)
            return;
        canPop_ = canPop;
        emit canPopChanged();
        emit Navigator::instance()->canPopChanged();
    }

    QStringList moves() const { return moves_; }
    Q_INVOKABLE void clear()
    {
        moves_.clear();
        emit movesChanged();
    }

signals:
    void movesChanged();
    void canPopChanged();

private:
    void add(const QString& move)
    {
        moves_.append(move);
        emit movesChanged();
    }

    QStringList moves_;
    bool canPop_ = false;
};

} // namespace pelu::testing
