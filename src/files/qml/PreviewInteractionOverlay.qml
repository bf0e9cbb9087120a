pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// The hover and press tint of rows and tiles: on-surface at 0.06 pressed, 0.035 hovered or
// focused, none otherwise.
Rectangle {
    property bool pressed: false
    property bool hovered: false
    property bool focused: false
    readonly property color base: AppTheme.colorScheme.onSurface

    anchors.fill: parent
    color: Qt.rgba(base.r, base.g, base.b, pressed ? 0.06 : (hovered || focused) ? 0.035 : 0)
}
