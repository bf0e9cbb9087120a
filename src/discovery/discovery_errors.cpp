/*
 * Turns a caught exception or a list of strings into text; a null exception pointer gives an empty
 * string.
 */
#include "discovery/discovery_errors.h"

#include "foundation/exception_text.h"

#include <QStringList>

namespace pelu {

QString errorText(const std::exception_ptr& error)
{
    return error ? exceptionText(error) : QString();
}

QString formatList(const QStringList& items)
{
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace pelu
