#pragma once

#include "records/transfer_card_view.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pelu {

// What the preview section does after a tap.
enum class PreviewTapOutcome {
    notHandled = 0,
    openCategory = 1, // the scope opens the detail page on the tapped category
    fallback = 2,     // the card's own onOpenDetails runs
    handled = 3,      // a toast or a reveal took care of it
};

// The summary step of every tap: in-progress cards only tell that items can be browsed once
// the transfer is over; finished cards inside a navigation scope open the detail page.
PreviewTapOutcome handlePreviewSummaryNavigation(TransferPreviewCardContext context, bool inScope, bool hasFallback,
                                                 bool showBlockedToastWithoutNavigation);

// The toast of an entry (an entry map of the section) whose local copy is gone; false when it
// exists and nothing was shown.
bool showCardContextToastIfUnavailable(const QVariantMap& entry, TransferPreviewCardContext context);

// The tap handling of the preview section for QML. Toasts and reveals happen here; the outcome
// tells the section whether to open the category or to call its fallback.
class TransferPreviewTaps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static TransferPreviewTaps* create(QQmlEngine*, QJSEngine*);

    // The overlay of the fourth tile and the remaining rows.
    Q_INVOKABLE int summaryTap(int context, bool inScope, bool hasFallback) const;
    // A tile (`isTile`, id = position) or a row (id = row id) of `items` (section rows).
    // `section` is the section item: a reveal's answer after it is gone shows nothing.
    Q_INVOKABLE int itemTap(int context, bool inScope, const QVariantList& items, const QString& itemId, bool isTile,
                            QObject* section) const;
};

} // namespace pelu
