#include "bridge/helpers/device_name_helper.h"

#include "foundation/platform/platform_info.h"

#include <QTextBoundaryFinder>

namespace pelu {
namespace {

// The UTF-16 index just after the first `limit` code points of `text`.
qsizetype indexAfterCodePoints(const QString& text, int limit)
{
    qsizetype index = 0;
    for (int count = 0; count < limit && index < text.size(); ++count) {
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
            ? 2
            : 1;
    }
    return index;
}

} // namespace

QString DeviceNameHelper::normalize(const QString& name)
{
    // simplified(): trims and folds every inner run of white space into one blank.
    const QString folded = name.simplified();
    if (folded.isEmpty())
        return {};
    const qsizetype limit = indexAfterCodePoints(folded, kMaxCodePoints);
    if (limit >= folded.size())
        return folded;

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, folded);
    finder.setPosition(static_cast<int>(limit));
    qsizetype cut = finder.isAtBoundary() ? limit : finder.toPreviousBoundary();
    // A single cluster longer than the limit: cut at the code-point limit rather than give nothing.
    if (cut <= 0)
        cut = limit;
    return folded.left(cut);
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
