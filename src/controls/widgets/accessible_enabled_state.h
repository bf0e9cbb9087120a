#pragma once

namespace pelu {

// Makes every accessible Qt Quick item report itself disabled while it is not enabled (and
// tells assistive tools when that changes); the toolkit's own interfaces report every item as
// enabled. Call once, before the first window is shown.
void installAccessibleEnabledState();

} // namespace pelu
