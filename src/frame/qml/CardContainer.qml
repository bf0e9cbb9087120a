import QtQuick
import Pelu.Frame

// The frame of a transfer record card. It sinks a little while a pointer is down on it,
// without taking the pointer from its content.
Item {
    id: root
    default property alias content: column.data
    property real contentPadding: 16
    property real shadowScale: 0.5
    property real pressedShadowScale: 0.5
    readonly property bool pressed: pointer.active

    implicitHeight: column.implicitHeight + 2 * contentPadding + AppTheme.spacings.md
    width: parent ? parent.width : implicitWidth

    Item {
        id: box
        width: parent.width
        height: parent.height - AppTheme.spacings.md

        // Shadows of both states, cross-faded with the pressed state.
        BoxShadow {
            opacity: root.pressed ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            shadows: root.scaled(AppTheme.surfaces.cardShadowList(false), root.shadowScale)
            radius: card.radius
        }
        BoxShadow {
            opacity: root.pressed ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            shadows: root.scaled(AppTheme.surfaces.cardShadowList(true), root.pressedShadowScale)
            radius: card.radius
        }

        Rectangle {
            id: card
            objectName: "cardSurface"
            anchors.fill: parent
            radius: AppTheme.radii.md
            color: root.pressed ? AppTheme.surfaces.cardPressed : AppTheme.surfaces.card
            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
            border.width: 1
            border.color: AppTheme.semanticColors.border
        }

        Column {
            id: column
            x: root.contentPadding
            y: root.contentPadding
            width: parent.width - 2 * root.contentPadding
        }

        PointHandler {
            id: pointer
            grabPermissions: PointerHandler.ApprovesTakeOverByAnything
        }
    }

    function scaled(list, factor) {
        return FrameUtils.scaleShadows(list, factor)
    }
}
