#pragma once

// What every Qt Quick Test of ours sets up before its QML runs.

#include <QQmlEngine>
#include <QQuickStyle>

#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "controls/widgets/accessible_enabled_state.h"
#include "files/media_tile_image_provider.h"

namespace pelu::testing {

// The Basic style and a light appearance that the test can switch; the theme follows it.
inline ManualAppearanceSource* prepareQuickTestApplication()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    installAccessibleEnabledState();
    auto* appearance = new ManualAppearanceSource(false);
    AppTheme::instance()->setAppearanceSource(appearance);
    return appearance;
}

// Our modules' import root, the controls' image providers and the media tiles'.
inline void prepareQuickTestEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    registerControlImageProviders(engine);
    registerMediaTileImageProvider(engine);
}

} // namespace pelu::testing
