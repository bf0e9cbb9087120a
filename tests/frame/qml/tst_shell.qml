import QtQuick
import QtTest
import Pelu.Frame

Item {
    id: root
    width: 900
    height: 700

    DesktopShell {
        id: shell
        anchors.fill: parent
    }

    function find(name) {
        return findChildByName(shell, name)
    }
    function findChildByName(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChildByName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "DesktopShell"
        when: windowShown

        function init() {
            AppRouter.go("/home")
            DesktopWindowStyleCoordinator.sidebarWidth = 180
        }

        function test_transferSelectedAtStart() {
            compare(AppRouter.shellLocation, "/home")
            const transfer = find("navItem:/home")
            verify(transfer)
            verify(transfer.selected)
            verify(!find("navItem:/send").selected)
            const page = find("page:home")
            verify(page, "home page")
            verify(page.visible)
        }

        function test_sidebarGoesAndKeepsSelectionUnderPushedPage() {
            mouseClick(find("navItem:/send"))
            compare(AppRouter.location, "/send")
            verify(find("navItem:/send").selected)
            AppRouter.push("/transfer/detail/5")
            verify(find("navItem:/send").selected)
            verify(!find("navItem:/home").selected)
            verify(AppRouter.pop())
            compare(AppRouter.location, "/send")
        }

        function test_dragClampsTo160And320() {
            const handle = find("sidebarResizeHandle")
            verify(handle)
            const y = 300
            mousePress(handle, 3, y)
            mouseMove(handle, 3 + 250, y)
            mouseMove(handle, 3 + 500, y)
            mouseRelease(handle, 3 + 500, y)
            compare(DesktopWindowStyleCoordinator.sidebarWidth, 320)
            compare(handle.x, 317)
            mousePress(handle, 3, y)
            mouseMove(handle, 3 - 300, y)
            mouseMove(handle, 3 - 1000, y)
            mouseRelease(handle, 3 - 1000, y)
            compare(DesktopWindowStyleCoordinator.sidebarWidth, 160)
        }

        function test_activityMarksHiddenWithoutState() {
            const sent = find("navItem:/send")
            verify(!sent.activityMark)
            shell.activityState = { sendActive: true, receiveActive: false }
            verify(find("navItem:/send").activityMark)
            verify(!find("navItem:/receive").activityMark)
            shell.activityState = null
        }
    }
}
