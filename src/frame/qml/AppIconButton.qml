import QtQuick
import QtQuick.Controls
import Pelu.Frame

// A compact icon button: the icon in the muted icon colour on a transparent square with
// 8-pixel corners that takes the hover tint.
AbstractButton {
    id: control
    property string iconName
    property real iconSize: 18
    property color iconColor: AppTheme.semanticColors.textSecondary
    // Turns the icon only: a turned button would report a wrong place to accessibility tools.
    property real iconRotation: 0

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    hoverEnabled: true

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            icon: control.iconName
            size: control.iconSize
            color: control.iconColor
            rotation: control.iconRotation
        }
    }
    background: Rectangle {
        radius: AppTheme.radii.sm
        color: control.hovered || control.down ? AppTheme.semanticColors.hoverOverlay : "transparent"
    }
}
