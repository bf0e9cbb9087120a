/*
 * Works out a column width without keeping state: under a cap of 860, 1200 gives 860 and 600 stays
 * 600.
 */
#include "controls/widgets/adaptive_content_width.h"

#include <cmath>

namespace pelu {

double resolveDesktopAdaptiveContentWidth(double availableWidth, double maxWidth)
{
    if (!std::isfinite(availableWidth))
        return maxWidth;
    if (availableWidth <= 0)
        return 0;
    return availableWidth < maxWidth ? availableWidth : maxWidth;
}

} // namespace pelu
