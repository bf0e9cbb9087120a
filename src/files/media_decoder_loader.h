#pragma once

#include <QString>

#include "files/decoders/media_decoders.h"

namespace pelu::media_decoders {

// The decoders of the plugin beside the executable, opened on the first call from any thread.
// Null when the plugin is missing or does not load: then one warning is logged for the whole
// run, and videos and HEIF-family pictures get no thumbnails.
const Api* decoders();

// The decoders of the plugin in `dir`; null with the reason in `error`.
const Api* openFrom(const QString& dir, QString* error);

} // namespace pelu::media_decoders
