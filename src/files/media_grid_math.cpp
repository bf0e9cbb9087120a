/*
 * Hands out one process-wide object, made on first use and owned by C++.
 */
#include "files/media_grid_math.h"

#include <QJSEngine>

namespace pelu {

MediaGridMath* MediaGridMath::create(QQmlEngine*, QJSEngine*)
{
    static MediaGridMath* math = new MediaGridMath;
    QJSEngine::setObjectOwnership(math, QJSEngine::CppOwnership);
    return math;
}

} // namespace pelu
