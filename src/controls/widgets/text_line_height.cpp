/*
 * Keeps a fixed line height on all blocks of a text document. Both setters store a changed value,
 * announce it and call apply(), and the document's contentsChanged signal leads there too, so text
 * added later gets the same height.
 */
#include "controls/widgets/text_line_height.h"

#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace pelu {

void TextLineHeight::setDocument(QQuickTextDocument* document)
{
    if (document_ == document)
        return;
    // Without this, edits of the previous document would still call apply() on the new one.
    QObject::disconnect(contentsConnection_);
    document_ = document;
    if (document_ && document_->textDocument()) {
        contentsConnection_ =
            connect(document_->textDocument(), &QTextDocument::contentsChanged, this, [this] { apply(); });
    }
    emit documentChanged();
    apply();
}

void TextLineHeight::setLineHeight(double lineHeight)
{
    if (qFuzzyCompare(lineHeight_, lineHeight))
        return;
    lineHeight_ = lineHeight;
    emit lineHeightChanged();
    apply();
}

void TextLineHeight::apply()
{
    if (applying_ || !document_ || lineHeight_ <= 0)
        return;
    QTextDocument* text = document_->textDocument();
    if (!text)
        return;
    // Merging the format changes the document, which can emit contentsChanged and so call apply()
    // again; the flag makes that nested call return at once.
    applying_ = true;
    QTextBlockFormat format;
    format.setLineHeight(lineHeight_, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
    applying_ = false;
}

} // namespace pelu
