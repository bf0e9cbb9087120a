#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace pelu {

// Gives every line of a TextEdit's document a fixed height (TextEdit has no line height of
// its own), also after the text changes:
//   TextLineHeight { document: edit.textDocument; lineHeight: AppTheme.textStyles.body.lineHeight }
class TextLineHeight : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(double lineHeight READ lineHeight WRITE setLineHeight NOTIFY lineHeightChanged)
public:
    using QObject::QObject;

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    double lineHeight() const { return lineHeight_; }
    void setLineHeight(double lineHeight);

signals:
    void documentChanged();
    void lineHeightChanged();

private:
    void apply();

    QPointer<QQuickTextDocument> document_;
    QMetaObject::Connection contentsConnection_;
    double lineHeight_ = 0;
    bool applying_ = false;
};

} // namespace pelu
