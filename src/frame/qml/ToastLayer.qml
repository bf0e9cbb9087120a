import QtQuick
import QtQuick.Controls
import Pelu.Frame

// Wraps the application's content and draws the current toast above it and above every
// dialog. The toast sits in the page area (right of the sidebar), 20 above the bottom.
Item {
    id: layer
    default property alias content: contentArea.data
    readonly property alias contentParent: contentArea
    // The toast on screen, or null.
    property Item currentToast: null
    property string shownKey: ""

    Item {
        id: contentArea
        anchors.fill: parent
    }

    // Placement area of the toast (DesktopToastLayout).
    Item {
        id: toastHost
        objectName: "toastHost"
        parent: layer.Overlay.overlay ? layer.Overlay.overlay : layer
        z: 1000
        readonly property real margin: 20
        x: DesktopWindowStyleCoordinator.sidebarWidth + margin
        y: 0
        width: Math.max(0, (parent ? parent.width : 0) - x - margin)
        height: Math.max(0, (parent ? parent.height : 0) - margin)
    }

    Component {
        id: toastComponent
        ToastContent {
            id: toast
            property real offsetFraction: 0.5
            maxWidth: toastHost.width
            x: (toastHost.width - width) / 2
            y: toastHost.height - height + offsetFraction * height
            opacity: 0

            function leave() {
                enter.stop()
                exit.start()
            }

            ParallelAnimation {
                id: enter
                running: true
                NumberAnimation { target: toast; property: "opacity"; to: 1; duration: 250; easing.type: Easing.OutQuad }
                NumberAnimation { target: toast; property: "offsetFraction"; to: 0; duration: 250; easing.type: Easing.OutCubic }
            }
            SequentialAnimation {
                id: exit
                ParallelAnimation {
                    NumberAnimation { target: toast; property: "opacity"; to: 0; duration: 200; easing.type: Easing.InQuad }
                    NumberAnimation { target: toast; property: "offsetFraction"; to: 0.5; duration: 200; easing.type: Easing.InCubic }
                }
                ScriptAction { script: toast.destroy() }
            }
        }
    }

    function sync() {
        const key = ToastController.visible ? ToastController.stateKey : ""
        // The same toast value again: it stays, nothing animates.
        if (key === shownKey)
            return
        if (currentToast)
            currentToast.leave()
        currentToast = null
        shownKey = key
        if (key !== "") {
            currentToast = toastComponent.createObject(toastHost, {
                message: ToastController.message,
                kind: ToastController.kind
            })
        }
    }

    Connections {
        target: ToastController
        function onStateChanged() { layer.sync() }
    }

    Component.onCompleted: sync()
}
