import QtQuick
import Pelu.Controls

// One placeholder shape: between the skeleton base and highlight colours at the breathing's
// progress (the base colour without one). Corners: `radius`, else half the height.
Rectangle {
    id: bone
    property SkeletonBreathing breathing: null

    implicitHeight: 12
    radius: height / 2
    color: Qt.tint(AppTheme.semanticColors.surfaceMuted,
                   Qt.rgba(AppTheme.semanticColors.surfaceStrong.r, AppTheme.semanticColors.surfaceStrong.g,
                           AppTheme.semanticColors.surfaceStrong.b, breathing ? breathing.progress : 0))
}
