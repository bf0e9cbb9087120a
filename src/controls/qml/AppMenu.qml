pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls

// The theme's context menu: a raised surface with a one-pixel border and 8-pixel corners; its
// entries are AppMenuItems.
Menu {
    id: control

    topPadding: AppTheme.spacings.xs
    bottomPadding: AppTheme.spacings.xs
    leftPadding: AppTheme.spacings.xs
    rightPadding: AppTheme.spacings.xs

    delegate: AppMenuItem {}

    background: Rectangle {
        implicitWidth: 180
        radius: AppTheme.radii.sm
        color: AppTheme.semanticColors.surface
        border.width: 1
        border.color: AppTheme.dark ? AppTheme.semanticColors.borderStrong : AppTheme.semanticColors.border
    }
}
