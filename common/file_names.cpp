#include "common/file_names.h"

#include <algorithm>

namespace pelu::file_names {
namespace {

// stem + tail, the stem cut at a character boundary so that the whole fits in a name.
QString fitName(const QString& stem, const QString& tail)
{
    const qsizetype room = kMaxNameBytes - tail.toUtf8().size();
    QString cut = stem;
    qsizetype bytes = cut.toUtf8().size();
    while (bytes > room && !cut.isEmpty()) {
        // One character off the end: a surrogate pair goes whole.
        const qsizetype n =
            cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() && cut.at(cut.size() - 2).isHighSurrogate() ? 2
                                                                                                                   : 1;
        bytes -= cut.right(n).toUtf8().size();
        cut.chop(n);
    }
    return cut + tail;
}

} // namespace

QString cappedName(std::string_view utf8)
{
    size_t cut = std::min(utf8.size(), size_t(kMaxNameBytes));
    // Not inside a character's continuation bytes.
    while (cut > 0 && cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xc0) == 0x80)
        --cut;
    // Bytes that are no UTF-8 come out as U+FFFD, longer than they were: cut again.
    return fitName(QString::fromUtf8(utf8.data(), qsizetype(cut)), {});
}

QString uniqueName(const QString& name, bool isDirectory, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    QString stem = name;
    QString ext;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // An extension too long to keep beside " (N)" counts as part of the stem.
    if (!isDirectory && dot > 0 && dot < name.size() - 1 && name.mid(dot).toUtf8().size() <= kMaxNameBytes / 2) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    for (int k = 1;; ++k) {
        const QString candidate = fitName(stem, QStringLiteral(" (%1)%2").arg(k).arg(ext));
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace pelu::file_names
