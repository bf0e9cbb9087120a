// Device names as they are kept: what a peer's name may hold, and the caps the core puts on names
// where they enter it, so that every name it keeps fits a hello.
#pragma once

#include <string>

#include <QString>

namespace pelu {

// This device's name, in code points (what the application's rename allows).
constexpr int kMaxOwnNameCodePoints = 40;
// A peer's name, in UTF-8 bytes: room for 40 code points of any kind, with margin.
constexpr int kMaxPeerNameBytes = 512;

// A peer's name without unpaired surrogates, control and format characters (direction controls,
// zero-width joiners and spaces) and line and paragraph separators, so that it reads on one
// line as it is and looks like no other name.
QString withoutHiddenCharacters(const QString& name);

// A name as it reads: without what withoutHiddenCharacters() drops and what else shows as
// nothing (variation selectors, the combining grapheme joiner), fillers that show as a blank
// as one, each run of white space one blank, trimmed.
QString plainName(const QString& name);
// A name as it is compared with other devices' names: plainName() with compatibility forms and
// case folded, so that names that read alike compare equal.
QString comparableName(const QString& name);

// Trimmed, unpaired surrogates dropped, at most kMaxOwnNameCodePoints code points; a longer
// name is cut at the last grapheme boundary within them.
QString ownDeviceName(const QString& name);
// A name a peer sent: withoutHiddenCharacters(), at most kMaxPeerNameBytes bytes of UTF-8, cut
// at the last grapheme boundary within them.
QString peerDeviceName(const QString& name);
QString peerDeviceName(const std::string& utf8);

} // namespace pelu
