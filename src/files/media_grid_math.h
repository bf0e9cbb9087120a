/*
 * Offers the grid arithmetic of MediaGridLayout to QML as invokable methods. Each method passes
 * its arguments on unchanged and keeps no state, so C++ and QML follow the same rules.
 */
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "files/media_grid_layout.h"

class QQmlEngine;
class QJSEngine;

namespace pelu {

// The grid arithmetic for QML.
class MediaGridMath : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static MediaGridMath* create(QQmlEngine*, QJSEngine*);
    Q_INVOKABLE int visibleCount(int n, bool expanded, int limit) const
    {
        return MediaGridLayout::visibleCount(n, expanded, limit);
    }
    // A caller with no separate total passes a negative one, which makes n the total.
    Q_INVOKABLE int hiddenCount(int n, bool expanded, int limit, int total) const
    {
        return MediaGridLayout::hiddenCount(n, expanded, limit, total);
    }
    Q_INVOKABLE int rowCount(int visible) const { return MediaGridLayout::rowCount(visible); }
    Q_INVOKABLE bool hasRightHairline(int i, int visible) const
    {
        return MediaGridLayout::hasRightHairline(i, visible);
    }
    Q_INVOKABLE bool hasBottomHairline(int i, int visible) const
    {
        return MediaGridLayout::hasBottomHairline(i, visible);
    }
    // Expects hidden as hiddenCount() gives it for the same grid; with 0 no cell qualifies.
    Q_INVOKABLE bool isOverflowCell(int i, bool expanded, int limit, int hidden) const
    {
        return MediaGridLayout::isOverflowCell(i, expanded, limit, hidden);
    }
};

} // namespace pelu
