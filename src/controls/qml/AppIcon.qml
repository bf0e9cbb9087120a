import QtQuick
import Pelu.Controls

// A stroke icon of the icon set at `size` (24 unless given) in `color`. The SVG is rendered
// once per size and tinted from a cache, so a blending colour costs no new render.
Item {
    id: root
    property string icon
    property real size: 24
    property color color: AppTheme.semanticColors.textPrimary

    implicitWidth: size
    implicitHeight: size

    AppIconPainter {
        anchors.fill: parent
        visible: root.icon.length > 0
        name: root.icon
        color: root.color
    }
}
