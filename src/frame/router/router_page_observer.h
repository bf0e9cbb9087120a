#pragma once

#include "frame/router/app_router.h"

class QQuickWindow;

namespace pelu {

// Hands the router's page changes to the monitoring page observer, and the window whose
// frames it measures. Attaching tells it of the pages already on the router, bottom first,
// as the pushes that built them.
void attachRouterPageObserver(AppRouter& router, QQuickWindow* window);

} // namespace pelu
