pragma ComponentBehavior: Bound
import QtQuick

// A dark disc with a white play glyph, drawn over a video's tile; takes no pointer input.
Rectangle {
    property real size: 16

    width: size
    height: size
    radius: size / 2
    color: "#AD000000"
    border.width: 1
    border.color: "#29FFFFFF"

    VideoPlayIconPainter {
        anchors.fill: parent
        color: "white"
    }
}
