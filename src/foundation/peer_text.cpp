#include "foundation/peer_text.h"

namespace pelu::peer_text {
namespace {

bool isHiddenInName(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

bool isDirectionControl(char16_t u)
{
    return (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString deviceName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            const QChar low = name.at(++i);
            if (!isHiddenInName(QChar::surrogateToUcs4(c, low))) {
                out.append(c);
                out.append(low);
            }
        } else if (!c.isSurrogate() && !isHiddenInName(c.unicode())) {
            out.append(c);
        }
    }
    return out;
}

bool isPlain(const QString& text)
{
    return text == deviceName(text);
}

QString withoutDirectionControls(const QString& text)
{
    QString out = text;
    out.removeIf([](QChar c) { return isDirectionControl(c.unicode()); });
    return out;
}

QString isolated(const QString& text)
{
    return QChar(0x2068) + withoutDirectionControls(text) + QChar(0x2069);
}

} // namespace pelu::peer_text
