import QtQuick
import Pelu.Frame

// A stroke icon of the icon set at `size` (24 unless given) in `color`.
Item {
    id: root
    property string icon
    property real size: 24
    property color color: AppTheme.semanticColors.textPrimary

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.fill: parent
        visible: root.icon.length > 0
        source: root.icon.length > 0
                ? "image://appicon/" + root.icon + "?color=" + encodeURIComponent(root.color.toString())
                : ""
        sourceSize: Qt.size(Math.ceil(root.size * Screen.devicePixelRatio), Math.ceil(root.size * Screen.devicePixelRatio))
        fillMode: Image.PreserveAspectFit
        smooth: true
        cache: true
    }
}
