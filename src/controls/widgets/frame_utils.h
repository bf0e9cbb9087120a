#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pelu {

// Small helpers for the pages' QML.
class FrameUtils : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE double resolveDesktopAdaptiveContentWidth(double availableWidth, double maxWidth = 860) const;
    // Each shadow of the list with opacity, offsets, blur and spread times `factor`.
    Q_INVOKABLE QVariantList scaleShadows(const QVariantList& shadows, double factor) const;
    // The icon name of a device platform (DevicePlatform value; negative for none).
    Q_INVOKABLE QString platformIcon(int platform) const;
    // A peer's text inside a direction isolate, its own direction controls dropped.
    Q_INVOKABLE QString isolated(const QString& text) const;
    // A peer's text without direction controls, for a box of its own.
    Q_INVOKABLE QString withoutDirectionControls(const QString& text) const;
};

} // namespace pelu
