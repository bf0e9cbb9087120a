import QtQuick
import Pelu.Controls
import Pelu.Frame

// A strip on the sidebar's edge that resizes it by horizontal drags. Its line thickens while
// hovered or dragged.
MouseArea {
    id: root
    signal dragDelta(real delta)
    property real lastX: 0
    readonly property bool active: containsMouse || pressed

    hoverEnabled: true
    cursorShape: Qt.SizeHorCursor
    acceptedButtons: Qt.LeftButton
    preventStealing: true

    onPressed: (mouse) => { lastX = mapToItem(null, mouse.x, 0).x }
    onPositionChanged: (mouse) => {
        if (!pressed)
            return
        const x = mapToItem(null, mouse.x, 0).x
        const delta = x - lastX
        lastX = x
        if (delta !== 0)
            root.dragDelta(delta)
    }

    Rectangle {
        objectName: "resizeLine"
        anchors.horizontalCenter: parent.horizontalCenter
        height: parent.height
        width: root.active ? 2 : 1
        color: root.active ? AppTheme.surfaces.resizeHandleActive : AppTheme.surfaces.resizeHandle
        Behavior on width { NumberAnimation { duration: 120 } }
        Behavior on color { ColorAnimation { duration: 120 } }
    }
}
