import QtQuick
import QtQuick.Controls
import Pelu.Controls

// A compact icon button: the icon in the muted icon colour on a transparent square with
// 8-pixel corners (or `cornerRadius`) that takes the hover tint, and the focus ring while it
// has the keyboard focus from Tab or Backtab. Disabled, it takes no tint; Space and Enter click it
// while focused.
AbstractButton {
    id: control
    property string iconName
    property real iconSize: 18
    property color iconColor: AppTheme.semanticColors.textSecondary
    // Turns the icon only: a turned button would report a wrong place to accessibility tools.
    property real iconRotation: 0
    property real cornerRadius: AppTheme.radii.sm
    // How long the hover and press tint takes to come and go.
    property int tintDuration: 0

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    hoverEnabled: true
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            icon: control.iconName
            size: control.iconSize
            color: control.iconColor
            rotation: control.iconRotation
        }
    }
    background: Item {
        Rectangle {
            objectName: "iconButtonTint"
            anchors.fill: parent
            radius: control.cornerRadius
            color: AppTheme.semanticColors.hoverOverlay
            opacity: control.enabled && (control.hovered || control.down) ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: control.tintDuration } }
        }
        FocusRing {
            shown: control.visualFocus
            controlRadius: control.cornerRadius
        }
    }
}
