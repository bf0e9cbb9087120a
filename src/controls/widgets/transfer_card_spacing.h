/*
 * Lets a subtree of items share one set of card spacing values, written on a scope item and read
 * through an attached object. The attached object walks up from its item to the nearest scope,
 * copies that scope's struct and serves its getters from the copy. A change in the scope, or a
 * re-parenting on the way up to it, brings a fresh copy, and spacingChanged follows only if the
 * values differ.
 */
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// Spacing of a record card: content insets per side, the gaps below its header and between its
// preview parts, its shadow strengths at rest and pressed, and the device name's size.
struct TransferCardSpacingData {
    // The order of the fields matters, because desktopRecordPages() fills them by position: its
    // list gives 16 left, 8 top, 16 right, 8 bottom, gaps of 8 and 6, shadows of 0.38 and 0.2, and
    // a title size of 14.
    double leftInset = 16, topInset = 16, rightInset = 16, bottomInset = 16;
    double headerGap = 8, sectionGap = 6;
    double shadowScale = 0.5, pressedShadowScale = 0.5;
    double titleFontSize = 14;
    // Compares field by field and exactly; setData() and refresh() rely on it to stay silent when
    // nothing changed.
    bool operator==(const TransferCardSpacingData&) const = default;

    // Without a scope.
    static TransferCardSpacingData defaults() { return {}; }
    // The Sent and Received pages.
    static TransferCardSpacingData desktopRecordPages() { return {16, 8, 16, 8, 8, 6, 0.38, 0.2, 14}; }
};

// Generates the accessors of both classes from one list. The Q_PROPERTY lines are written out by
// hand, so a new value needs a field in the struct, an entry here and a Q_PROPERTY in each class.
#define PELU_SPACING_PROPERTIES(X)                                                                                     \
    X(leftInset)                                                                                                       \
    X(topInset)                                                                                                        \
    X(rightInset) X(bottomInset) X(headerGap) X(sectionGap) X(shadowScale) X(pressedShadowScale) X(titleFontSize)

class TransferCardSpacingAttached;

// Holds the card spacing for everything below it. Its values start as the defaults.
class TransferCardSpacingScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(TransferCardSpacingAttached)
    Q_PROPERTY(double leftInset READ leftInset WRITE set_leftInset NOTIFY spacingChanged)
    Q_PROPERTY(double topInset READ topInset WRITE set_topInset NOTIFY spacingChanged)
    Q_PROPERTY(double rightInset READ rightInset WRITE set_rightInset NOTIFY spacingChanged)
    Q_PROPERTY(double bottomInset READ bottomInset WRITE set_bottomInset NOTIFY spacingChanged)
    Q_PROPERTY(double headerGap READ headerGap WRITE set_headerGap NOTIFY spacingChanged)
    Q_PROPERTY(double sectionGap READ sectionGap WRITE set_sectionGap NOTIFY spacingChanged)
    Q_PROPERTY(double shadowScale READ shadowScale WRITE set_shadowScale NOTIFY spacingChanged)
    Q_PROPERTY(double pressedShadowScale READ pressedShadowScale WRITE set_pressedShadowScale NOTIFY spacingChanged)
    Q_PROPERTY(double titleFontSize READ titleFontSize WRITE set_titleFontSize NOTIFY spacingChanged)
public:
    explicit TransferCardSpacingScope(QQuickItem* parent = nullptr);

    const TransferCardSpacingData& data() const { return data_; }
    void setData(const TransferCardSpacingData& data);
    // Sets the values of the Sent and Received pages.
    Q_INVOKABLE void useDesktopRecordPageValues() { setData(TransferCardSpacingData::desktopRecordPages()); }

// Each setter changes one field in a copy and passes the whole to setData(). On a scope with the
// defaults, set_topInset(8) turns 16 into 8 and emits once; the same call again emits nothing.
#define PELU_SCOPE_ACCESSORS(name)                                                                                     \
    double name() const                                                                                                \
    {                                                                                                                  \
        return data_.name;                                                                                             \
    }                                                                                                                  \
    void set_##name(double value)                                                                                      \
    {                                                                                                                  \
        auto next = data_;                                                                                             \
        next.name = value;                                                                                             \
        setData(next);                                                                                                 \
    }
    PELU_SPACING_PROPERTIES(PELU_SCOPE_ACCESSORS)
#undef PELU_SCOPE_ACCESSORS

    // The nearest scope above `item`, or null.
    static TransferCardSpacingScope* nearest(const QQuickItem* item);
    // The QML engine calls this when an object first uses the attached type. The new object
    // becomes a child of `object` and is deleted with it.
    static TransferCardSpacingAttached* qmlAttachedProperties(QObject* object);

signals:
    // Shared by all the properties, so setting several values through setData() notifies once, and
    // bindings on unchanged values are evaluated again too.
    void spacingChanged();

private:
    TransferCardSpacingData data_;
};

// `TransferCardSpacing.<value>` on any item: the spacing of the nearest scope above it, or the
// defaults. It follows the item and its ancestors being re-parented.
class TransferCardSpacingAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double leftInset READ leftInset NOTIFY spacingChanged)
    Q_PROPERTY(double topInset READ topInset NOTIFY spacingChanged)
    Q_PROPERTY(double rightInset READ rightInset NOTIFY spacingChanged)
    Q_PROPERTY(double bottomInset READ bottomInset NOTIFY spacingChanged)
    Q_PROPERTY(double headerGap READ headerGap NOTIFY spacingChanged)
    Q_PROPERTY(double sectionGap READ sectionGap NOTIFY spacingChanged)
    Q_PROPERTY(double shadowScale READ shadowScale NOTIFY spacingChanged)
    Q_PROPERTY(double pressedShadowScale READ pressedShadowScale NOTIFY spacingChanged)
    Q_PROPERTY(double titleFontSize READ titleFontSize NOTIFY spacingChanged)
public:
    explicit TransferCardSpacingAttached(QObject* attachee);

    const TransferCardSpacingData& data() const { return data_; }
#define PELU_ATTACHED_GETTER(name)                                                                                     \
    double name() const                                                                                                \
    {                                                                                                                  \
        return data_.name;                                                                                             \
    }
    PELU_SPACING_PROPERTIES(PELU_ATTACHED_GETTER)
#undef PELU_ATTACHED_GETTER

signals:
    void spacingChanged();

private:
    // Drops the old connections, looks for the scope again and ends with refresh(). It must run
    // whenever the chain of parents changes.
    void resolve();
    // Takes over the values of the scope already found, without walking the tree.
    void refresh();

    QPointer<QQuickItem> item_;
    // Not owned. It turns null when the scope is destroyed, and refresh() then falls back to the
    // defaults.
    QPointer<TransferCardSpacingScope> scope_;
    // Kept so that resolve() can disconnect them before it connects anew; otherwise each move
    // would add duplicates. For an item inside a column inside a scope there are three:
    // parentChanged of the item and of the column, and spacingChanged of the scope.
    QList<QMetaObject::Connection> watches_;
    // Starts equal to the defaults, so resolving without a scope emits nothing.
    TransferCardSpacingData data_;
};

} // namespace pelu
