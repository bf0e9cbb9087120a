import QtQuick
import Pelu.Controls

// A column of page content at most `maxWidth` wide, centred at the top.
Item {
    id: root
    default property alias content: box.data
    property real maxWidth: 860
    // Names the sized content box ("desktop-transfer-content" and the like).
    property string boxKey: ""

    Item {
        id: box
        objectName: root.boxKey
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: FrameUtils.resolveDesktopAdaptiveContentWidth(root.width, root.maxWidth)
        height: parent.height
    }
}
