#pragma once

// What every Qt Quick Test of ours sets up before its QML runs.

#include <QQmlEngine>
#include <QQuickStyle>

#include "frame/icons/svg_image_provider.h"
#include "frame/theme/app_theme.h"
#include "frame/theme/system_appearance.h"
#include "frame/widgets/accessible_enabled_state.h"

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

// Our modules' import root and the frame's image providers.
inline void prepareQuickTestEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    registerFrameImageProviders(engine);
}

} // namespace pelu::testing
