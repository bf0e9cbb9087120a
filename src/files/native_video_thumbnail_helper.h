#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace pelu {

// JPEG frames of a video from the platform's video thumbnailer.
class NativeVideoThumbnailHelper {
public:
    // The default frame fitted into width x height at JPEG `quality`; none when no frame came.
    // Never throws: failures are logged.
    static QCoro::Task<std::optional<QByteArray>> buildThumbnailBytes(int width, int height, int quality,
                                                                      QString videoPath);
};

} // namespace pelu
