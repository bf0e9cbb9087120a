#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pelu {

// The moves a page may ask of the shell; the shell's router implements them.
class PageNavigation {
public:
    virtual ~PageNavigation() = default;
    // Lays the detail page of a transfer (decimal id) on `category` (a TransferContentCategory
    // value; UNKNOWN for none) over the current page.
    virtual void pushTransferDetail(const QString& transferId, int category) = 0;
    // Goes back one page; false when there is none to go back to.
    virtual bool pop() = 0;
    virtual bool canPop() const = 0;
};

// How the pages navigate (the QML singleton `Navigator`): it hands each move to the navigation
// the start-up set, and does nothing before that.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool canPop READ canPop NOTIFY canPopChanged)
public:
    static Navigator* instance();
    static Navigator* create(QQmlEngine*, QJSEngine*);

    // Not default-constructible, so that QML takes the process instance through create().
    explicit Navigator(QObject* parent);

    // The moves go to `navigation` (null: nowhere) from now on; its owner emits canPopChanged
    // when canPop changes.
    void setNavigation(PageNavigation* navigation);

    Q_INVOKABLE void pushTransferDetail(const QString& transferId, int category);
    Q_INVOKABLE bool pop();
    bool canPop() const;

signals:
    void canPopChanged();

private:
    PageNavigation* navigation_ = nullptr;
};

} // namespace pelu
