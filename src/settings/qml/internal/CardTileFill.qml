pragma ComponentBehavior: Bound
import QtQuick

// The background of a tile stacked in a rounded card: square where it meets another tile,
// rounded like the card where it meets the card's top or bottom. A rounded rectangle cut by a
// rectangular clip, so it needs no mask and looks the same on every renderer.
Item {
    id: root
    property color color: "transparent"
    property real radius: 0
    property bool roundTop: false
    property bool roundBottom: false

    clip: root.roundTop !== root.roundBottom

    Rectangle {
        readonly property real overhang: root.roundTop === root.roundBottom ? 0 : root.radius
        y: root.roundBottom && !root.roundTop ? -overhang : 0
        width: root.width
        height: root.height + overhang
        radius: root.roundTop || root.roundBottom ? root.radius : 0
        color: root.color
    }
}
