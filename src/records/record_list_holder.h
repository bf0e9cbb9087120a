#pragma once

#include "records/record_states.h"

#include <QObject>

namespace pelu {

// The Qt face of a record list holder: one signal per emitted state, telling what it changed.
class RecordListHolder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual RecordListStatus status() const = 0;
    virtual TransferIdListPtr orderedIds() const = 0;
    virtual bool hasMore() const = 0;
    virtual bool isClosed() const = 0;

    Q_INVOKABLE virtual void startInit() = 0;
    Q_INVOKABLE virtual void startLoadRecords() = 0;
    Q_INVOKABLE virtual void startLoadMore() = 0;

signals:
    void stateChanged(const pelu::RecordListDelta& delta);
};

} // namespace pelu
