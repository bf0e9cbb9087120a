pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects

// Draws a list of shadows (colour, offset, blur, spread) of a rounded box that fills the parent.
Item {
    id: root
    property var shadows: []
    property real radius: 0

    anchors.fill: parent

    Repeater {
        model: root.shadows
        delegate: RectangularGlow {
            required property var modelData
            x: modelData.offsetX - modelData.spreadRadius
            y: modelData.offsetY - modelData.spreadRadius
            width: root.width + 2 * modelData.spreadRadius
            height: root.height + 2 * modelData.spreadRadius
            visible: modelData.color.a > 0
            glowRadius: modelData.blurRadius / 2
            spread: 0
            color: modelData.color
            cornerRadius: root.radius + glowRadius
        }
    }
}
