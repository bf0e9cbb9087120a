#include "common/device_names.h"

#include <algorithm>

#include <QTextBoundaryFinder>

namespace pelu {
namespace {

// `text` cut to at most `fits` UTF-16 units (which end on a code point): at the last grapheme
// boundary, or at `fits` itself when one cluster is longer than that.
QString cutAtGrapheme(const QString& text, qsizetype fits)
{
    if (fits >= text.size())
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(static_cast<int>(fits));
    qsizetype cut = finder.isAtBoundary() ? fits : finder.toPreviousBoundary();
    if (cut <= 0)
        cut = fits;
    return text.left(cut);
}

// Control and format characters (direction controls, zero-width joiners and spaces among them)
// and line or paragraph separators: a peer's name is shown on one line as it reads.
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

// `text` without unpaired surrogates and without the code points `drop` holds for.
QString keptCodePoints(const QString& text, bool (*drop)(char32_t))
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const QChar low = text.at(++i);
            if (!drop(QChar::surrogateToUcs4(c, low))) {
                out.append(c);
                out.append(low);
            }
        } else if (!c.isSurrogate() && !drop(c.unicode())) {
            out.append(c);
        }
    }
    return out;
}

// What isHiddenInName() holds for, and what else shows as nothing: the combining grapheme
// joiner, Khmer inherent vowels, Mongolian and other variation selectors.
bool isInvisibleInName(char32_t c)
{
    return isHiddenInName(c) || c == 0x034F || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
        (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Fillers that show as a blank.
constexpr char16_t kBlankFillers[] = {0x115F, 0x1160, 0x2800, 0x3164, 0xFFA0};

qsizetype codePointLength(const QString& text, qsizetype at)
{
    return text.at(at).isHighSurrogate() ? 2 : 1;
}

} // namespace

QString withoutHiddenCharacters(const QString& name)
{
    return keptCodePoints(name, isHiddenInName);
}

QString plainName(const QString& name)
{
    QString text = keptCodePoints(name, isInvisibleInName);
    for (const char16_t filler : kBlankFillers)
        text.replace(QChar(filler), QLatin1Char(' '));
    return text.simplified();
}

QString comparableName(const QString& name)
{
    return plainName(name.normalized(QString::NormalizationForm_KC))
        .toCaseFolded()
        .normalized(QString::NormalizationForm_KC);
}

QString ownDeviceName(const QString& name)
{
    const QString text = keptCodePoints(name, [](char32_t) { return false; }).trimmed();
    qsizetype end = 0;
    for (int count = 0; count < kMaxOwnNameCodePoints && end < text.size(); ++count)
        end += codePointLength(text, end);
    return cutAtGrapheme(text, end);
}

QString peerDeviceName(const QString& name)
{
    const QString text = withoutHiddenCharacters(name);
    qsizetype end = 0;
    int bytes = 0;
    while (end < text.size()) {
        const qsizetype units = codePointLength(text, end);
        const ushort unit = text.at(end).unicode();
        const int size = units == 2 ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + size > kMaxPeerNameBytes)
            break;
        bytes += size;
        end += units;
    }
    return cutAtGrapheme(text, end);
}

QString peerDeviceName(const std::string& utf8)
{
    // Only the head can be kept; the margin past the cap lets a cluster across it be seen whole.
    const size_t take = std::min(utf8.size(), size_t(4 * kMaxPeerNameBytes));
    return peerDeviceName(QString::fromUtf8(utf8.data(), qsizetype(take)));
}

} // namespace pelu
