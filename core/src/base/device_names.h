// Caps on device names where they enter the core, so that every name it keeps fits a hello.
#pragma once

#include <string>

#include <QString>

namespace pelu::core {

// This device's name, in code points (what the application's rename allows).
constexpr int kMaxOwnNameCodePoints = 40;
// A peer's name, in UTF-8 bytes: room for 40 code points of any kind, with margin.
constexpr int kMaxPeerNameBytes = 512;

// Trimmed, unpaired surrogates dropped, at most kMaxOwnNameCodePoints code points; a longer
// name is cut at the last grapheme boundary within them.
QString ownDeviceName(const QString& name);
// A name a peer sent: unpaired surrogates, control and format characters (direction controls,
// zero-width joiners and spaces) and line and paragraph separators dropped, at most
// kMaxPeerNameBytes bytes of UTF-8, cut at the last grapheme boundary within them.
QString peerDeviceName(const QString& name);
QString peerDeviceName(const std::string& utf8);

} // namespace pelu::core
