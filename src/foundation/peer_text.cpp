/*
 * Cleans texts before they are kept or shown: one function drops hidden characters from names,
 * others strip direction controls or fence a text off from its surroundings.
 */
#include "foundation/peer_text.h"

#include "common/device_names.h"

namespace pelu::peer_text {
namespace {

bool isDirectionControl(char16_t u)
{
    return (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString deviceName(const QString& name)
{
    return withoutHiddenCharacters(name);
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
    // Stripping comes first: a U+2069 inside the text would otherwise close the isolate early.
    return QChar(0x2068) + withoutDirectionControls(text) + QChar(0x2069);
}

} // namespace pelu::peer_text
