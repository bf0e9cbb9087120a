pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// The frame of a transfer record card. It sinks a little while a pointer is down on it,
// without taking the pointer from its content, and shows the focus ring just inside its edge
// while `focusShown`. Insets and shadow strengths come from the nearest TransferCardSpacingScope
// (16 on every side and half-strength shadows without one).
Item {
    id: root
    default property alias content: column.data
    // Attached values, which the lint of Qt 6.4 looks up on the scope type itself.
    // qmllint disable
    property real leftInset: TransferCardSpacingScope.leftInset
    property real topInset: TransferCardSpacingScope.topInset
    property real rightInset: TransferCardSpacingScope.rightInset
    property real bottomInset: TransferCardSpacingScope.bottomInset
    property real shadowScale: TransferCardSpacingScope.shadowScale
    property real pressedShadowScale: TransferCardSpacingScope.pressedShadowScale
    // qmllint enable
    readonly property bool pressed: pointer.active
    property bool focusShown: false
    property bool _pressedOnce: false

    onPressedChanged: if (pressed) _pressedOnce = true

    implicitHeight: column.implicitHeight + topInset + bottomInset + AppTheme.spacings.md
    width: parent ? parent.width : implicitWidth

    Item {
        id: box
        width: parent.width
        height: parent.height - AppTheme.spacings.md

        // Shadows of both states, cross-faded with the pressed state.
        BoxShadow {
            objectName: "cardRestShadow"
            opacity: root.pressed ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            shadows: root.scaled(AppTheme.surfaces.cardShadowList(false), root.shadowScale)
            radius: card.radius
        }
        // The pressed shadow is made on the first press; it then fades in from nothing.
        AppLoader {
            anchors.fill: parent
            active: root._pressedOnce
            sourceComponent: BoxShadow {
                id: pressedShadow
                objectName: "cardPressedShadow"
                property bool shown: false
                opacity: pressedShadow.shown ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                shadows: root.scaled(AppTheme.surfaces.cardShadowList(true), root.pressedShadowScale)
                radius: card.radius
                Component.onCompleted: pressedShadow.shown = Qt.binding(() => root.pressed)
            }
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

        // Inside the edge, where neither the list's clip nor a neighbour cuts it.
        FocusRing {
            anchors.margins: 2
            controlRadius: card.radius - 6
            shown: root.focusShown
        }

        Column {
            id: column
            x: root.leftInset
            y: root.topInset
            width: parent.width - root.leftInset - root.rightInset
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
