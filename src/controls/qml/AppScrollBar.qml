import QtQuick
import QtQuick.Controls
import Pelu.Controls

// The theme's scroll bar: a thin rounded handle in the muted neutral colour, wider and
// stronger while hovered or dragged; shown whenever its view can scroll.
ScrollBar {
    id: control

    readonly property bool engaged: control.hovered || control.pressed

    padding: 2
    hoverEnabled: true
    minimumSize: 0.08
    policy: control.size < 1 ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff

    contentItem: Rectangle {
        implicitWidth: control.engaged ? 8 : 6
        implicitHeight: control.engaged ? 8 : 6
        radius: AppTheme.radii.full
        color: control.engaged ? AppTheme.semanticColors.textSecondary : AppTheme.semanticColors.neutralMuted
    }
}
