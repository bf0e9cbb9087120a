import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Frame

Item {
    id: root
    width: 900
    height: 700

    Component {
        id: layerComponent
        ToastLayer {
            anchors.fill: parent
            Rectangle { anchors.fill: parent; color: "white" }
        }
    }

    TestCase {
        name: "ToastLayer"
        when: windowShown

        property ToastLayer toastLayer: null

        // The controller is process-wide: hide whatever an earlier test left, then give each
        // test a layer of its own.
        function init() {
            DesktopWindowStyleCoordinator.sidebarWidth = 180
            ToastController.show("", AppToastKind.Info, 0)
            tryCompare(ToastController, "visible", false)
            toastLayer = createTemporaryObject(layerComponent, root)
            verify(toastLayer)
            compare(toastLayer.currentToast, null)
        }

        function test_identicalToastStaysWithoutAnimating() {
            ToastController.show("Copied", AppToastKind.Success, 2000)
            const first = toastLayer.currentToast
            verify(first)
            tryCompare(first, "opacity", 1, 1000)
            tryCompare(first, "offsetFraction", 0, 1000)
            ToastController.show("Copied", AppToastKind.Success, 2000)
            // Same value: the same toast object, fully shown, nothing animates.
            compare(toastLayer.currentToast, first)
            compare(first.opacity, 1)
            compare(first.offsetFraction, 0)
        }

        function test_differentToastReplacesWithAnimation() {
            ToastController.show("Sent", AppToastKind.Success, 2000)
            const first = toastLayer.currentToast
            tryCompare(first, "opacity", 1, 1000)
            ToastController.show("Failed", AppToastKind.Error, 2000)
            const second = toastLayer.currentToast
            verify(second !== first)
            compare(second.message, "Failed")
            compare(second.kind, AppToastKind.Error)
            // The new toast comes in, the old one goes out.
            verify(second.opacity < 1)
            tryCompare(second, "opacity", 1, 1000)
        }

        function test_placementFollowsTheSidebar() {
            DesktopWindowStyleCoordinator.sidebarWidth = 180
            ToastController.show("Placed", AppToastKind.Info, 2000)
            const toast = toastLayer.currentToast
            tryCompare(toast, "opacity", 1, 1000)
            const host = toast.parent
            compare(host.x, 200)
            compare(host.width, 900 - 200 - 20)
            const bottom = toast.mapToItem(root, 0, toast.height).y
            compare(Math.round(bottom), 700 - 20)
            verify(toast.width >= 220)
            DesktopWindowStyleCoordinator.sidebarWidth = 300
            compare(host.x, 320)
        }

        function test_hidingAnimatesOut() {
            ToastController.show("Short", AppToastKind.Warning, 300)
            const toast = toastLayer.currentToast
            verify(toast)
            tryCompare(toastLayer, "currentToast", null, 1500)
        }
    }
}
