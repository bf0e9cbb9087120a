#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pelu {

// The card decisions for QML. `locale` is the current language's tag: passing it makes a
// binding evaluate again when the language changes.
class TransferCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static TransferCards* create(QQmlEngine*, QJSEngine*);

    // {kind, context, statusIcon, statusColor, title, subtitle, firstAction, secondAction,
    // mutedTitle, gapAboveTail, showProgress, showSpeed}; kind "none" draws nothing.
    Q_INVOKABLE QVariantMap receiveCard(int status, int pausedReason, const QString& pausedBy, int failedReason,
                                        const QString& locale) const;
    Q_INVOKABLE QVariantMap sendCard(int status, int pausedReason, const QString& pausedBy, int failedReason,
                                     const QString& locale) const;
    // {ratio, percentText, detail} of a progress map {transferredSize, totalSize, transferSpeed,
    // estimatedRemainingTime} (empty: none).
    Q_INVOKABLE QVariantMap progress(const QVariantMap& progress, bool receive, bool showSpeed,
                                     const QString& locale) const;
    Q_INVOKABLE double haloOpacity(double t) const;
    Q_INVOKABLE double arrivalOffset(double t) const;
    Q_INVOKABLE bool shouldLoadMore(double contentHeight, double viewHeight, double contentY, bool hasMore,
                                    bool loadingMore, bool loaded) const;
    // The remaining-row text of a list: "7 more files" or "7 more folders".
    Q_INVOKABLE QString remainingText(bool folders, int count, const QString& locale) const;
};

} // namespace pelu
