#pragma once

namespace pelu {

constexpr double kDesktopContentMaxWidth = 860;

// Width of a page's content column: the available width capped at `maxWidth`; not finite
// gives `maxWidth`, zero or less gives 0.
double resolveDesktopAdaptiveContentWidth(double availableWidth, double maxWidth = kDesktopContentMaxWidth);

} // namespace pelu
