import QtQuick
import Pelu.Controls

// The breathing of placeholder shapes: `progress` runs 0 → 1 → 0 without end (1.6 s each way,
// eased in and out) while `enabled`; bones read it from here.
Item {
    id: root
    property real progress

    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height

    SequentialAnimation on progress {
        running: root.enabled && root.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 1600; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0; duration: 1600; easing.type: Easing.InOutQuad }
    }
}
