pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.Frame

// Wraps the application's content and draws the current toast above it and above every
// dialog. The toast sits in the page area (right of the sidebar), 20 above the bottom.
Item {
    id: layer
    default property alias content: contentArea.data
    readonly property alias contentParent: contentArea
    // The toast on screen, or null.
    property AnimatedToast currentToast: null
    property string shownKey: ""

    Item {
        id: contentArea
        anchors.fill: parent
    }

    // Placement area of the toast (DesktopToastLayout).
    Item {
        id: toastHost
        objectName: "toastHost"
        parent: layer.hostParent()
        z: 1000
        readonly property real margin: 20
        x: DesktopWindowStyleCoordinator.sidebarWidth + margin
        y: 0
        width: Math.max(0, (parent ? parent.width : 0) - x - margin)
        height: Math.max(0, (parent ? parent.height : 0) - margin)
    }

    // A toast that comes in when made and leaves (then destroys itself) on leave().
    component AnimatedToast: ToastContent {
        id: toast
        property real offsetFraction: 0.5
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

    Component {
        id: toastComponent
        AnimatedToast {
            maxWidth: toastHost.width
            x: (toastHost.width - width) / 2
            y: toastHost.height - height + offsetFraction * height
        }
    }

    // The window's overlay, so the toast lies above every dialog; the layer itself outside a window.
    function hostParent(): Item {
        const overlay = layer.Overlay.overlay
        if (overlay)
            return overlay
        return layer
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
