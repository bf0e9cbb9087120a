#include "bridge/helpers/device_name_helper.h"

#include "foundation/platform/platform_info.h"

#include <QTextBoundaryFinder>

namespace pelu {
namespace {

qsizetype codePointUnits(const QString& text, qsizetype at)
{
    return text.at(at).isHighSurrogate() ? 2 : 1;
}

int codePointCount(QStringView text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); i += text.at(i).isHighSurrogate() ? 2 : 1)
        ++count;
    return count;
}

// The UTF-16 index just after the first `limit` code points of `text` (no unpaired surrogates).
qsizetype indexAfterCodePoints(const QString& text, int limit)
{
    qsizetype index = 0;
    for (int count = 0; count < limit && index < text.size(); ++count)
        index += codePointUnits(text, index);
    return index;
}

QString withoutLoneSurrogates(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
        } else if (!c.isSurrogate()) {
            out.append(c);
        }
    }
    return out;
}

// The first `limit` code points of `text` at most, ending on a grapheme-cluster boundary. A
// single cluster longer than the limit gives nothing, or with `splitLongCluster` is cut at the
// code-point limit.
QString cutToCodePoints(const QString& text, int limit, bool splitLongCluster = true)
{
    const qsizetype end = indexAfterCodePoints(text, limit);
    if (end >= text.size())
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(static_cast<int>(end));
    qsizetype cut = finder.isAtBoundary() ? end : finder.toPreviousBoundary();
    if (cut <= 0 && splitLongCluster)
        cut = end;
    return text.left(cut);
}

} // namespace

QString DeviceNameHelper::normalize(const QString& name)
{
    // simplified(): trims and folds every inner run of white space into one blank.
    return cutToCodePoints(withoutLoneSurrogates(name).simplified(), kMaxCodePoints);
}

QString DeviceNameHelper::limitLength(const QString& name)
{
    return cutToCodePoints(withoutLoneSurrogates(name), kMaxCodePoints);
}

DeviceNameHelper::FieldEdit DeviceNameHelper::fitEdit(const QString& previous, const QString& edited)
{
    const QString text = withoutLoneSurrogates(edited);
    if (codePointCount(text) <= kMaxCodePoints)
        return {text, -1};
    const QString before = withoutLoneSurrogates(previous);
    // The edit is what lies between the part both texts start with and the part both end with.
    qsizetype head = 0;
    while (head < before.size() && head < text.size() && before.at(head) == text.at(head))
        ++head;
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < text.size() - head &&
           before.at(before.size() - 1 - tail) == text.at(text.size() - 1 - tail))
        ++tail;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    const QStringView kept[] = {QStringView(text).left(head), QStringView(text).right(tail)};
    const int room = kMaxCodePoints - codePointCount(kept[0]) - codePointCount(kept[1]);
    if (room < 0)
        return {limitLength(text), -1};
    const QString inserted = cutToCodePoints(text.mid(head, text.size() - head - tail), room, false);
    return {kept[0].toString() + inserted + kept[1].toString(), head + inserted.size()};
}

QCoro::Task<QString> DeviceNameHelper::getSystemDeviceName()
{
    try {
        co_return normalize(PlatformInfo::instance().deviceName().trimmed());
    } catch (...) {
        co_return QString();
    }
}

} // namespace pelu
