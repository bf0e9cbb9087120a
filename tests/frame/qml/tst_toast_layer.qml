import QtQuick
import QtTest
import Pelu.Frame

Item {
    id: root
    width: 900
    height: 700

    ToastLayer {
        id: layer
        anchors.fill: parent
        Rectangle { anchors.fill: parent; color: "white" }
    }

    TestCase {
        name: "ToastLayer"
        when: windowShown

        function test_identicalToastStaysWithoutAnimating() {
            ToastController.show("Copied", AppToastKind.Success, 2000)
            const first = layer.currentToast
            verify(first)
            tryCompare(first, "opacity", 1, 1000)
            wait(300)
            ToastController.show("Copied", AppToastKind.Success, 2000)
            // Same value: the same toast object, fully shown, nothing animates.
            compare(layer.currentToast, first)
            compare(first.opacity, 1)
            compare(first.offsetFraction, 0)
        }

        function test_differentToastReplacesWithAnimation() {
            ToastController.show("Sent", AppToastKind.Success, 2000)
            const first = layer.currentToast
            tryCompare(first, "opacity", 1, 1000)
            ToastController.show("Failed", AppToastKind.Error, 2000)
            const second = layer.currentToast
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
            const toast = layer.currentToast
            tryCompare(toast, "opacity", 1, 1000)
            const host = toast.parent
            compare(host.x, 200)
            compare(host.width, 900 - 200 - 20)
            const bottom = toast.mapToItem(root, 0, toast.height).y
            compare(Math.round(bottom), 700 - 20)
            verify(toast.width >= 220)
            DesktopWindowStyleCoordinator.sidebarWidth = 300
            compare(host.x, 320)
            DesktopWindowStyleCoordinator.sidebarWidth = 180
        }

        function test_hidingAnimatesOut() {
            ToastController.show("Short", AppToastKind.Warning, 300)
            const toast = layer.currentToast
            tryCompare(layer, "currentToast", null, 1500)
        }
    }
}
