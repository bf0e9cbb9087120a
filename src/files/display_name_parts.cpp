/*
 * Splits a name at its last dot: "a.tar.gz" gives "a.tar" and ".gz", while ".profile" stays whole.
 */
#include "files/display_name_parts.h"

namespace pelu {

DisplayNameParts splitDisplayName(const QString& name, bool isDirectory)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (isDirectory || dot <= 0 || dot == name.size() - 1)
        return {name, {}};
    return {name.left(dot), name.mid(dot)};
}

} // namespace pelu
