#pragma once

#include <QString>

// Texts a peer chose (device, file and folder names, clipboard texts), as the application takes
// and shows them.
namespace pelu::peer_text {

// A peer's device name as it is kept: withoutHiddenCharacters() of common/device_names.h.
QString deviceName(const QString& name);
// Whether `text` holds none of the characters that deviceName() drops.
bool isPlain(const QString& text);

// `text` without direction embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069), so
// that it shows in the order it has.
QString withoutDirectionControls(const QString& text);

// withoutDirectionControls(text) inside a first-strong isolate (U+2068 ... U+2069): within a
// longer text it cannot reorder what stands beside it.
QString isolated(const QString& text);

} // namespace pelu::peer_text
