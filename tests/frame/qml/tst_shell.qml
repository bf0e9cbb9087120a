import QtQuick
import QtTest
import Pelu.Frame
import Pelu.I18n
import PeluFrameTest
import "pages/pageCount.js" as PageCount

Item {
    id: root
    width: 900
    height: 700

    Component {
        id: shellComponent
        DesktopShell {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "DesktopShell"
        when: windowShown

        property DesktopShell shell: null

        function find(name) {
            return findChild(shell, name)
        }

        // The router, the sidebar width and the language are process-wide: each test starts
        // from the first page, the default width and English, with a shell of its own.
        function init() {
            AppRouter.setPageSource("send", "")
            AppRouter.setPageSource("transfer-detail", "")
            AppRouter.go("/home")
            DesktopWindowStyleCoordinator.sidebarWidth = 180
            if (I18n.locale !== "en") {
                LocaleSwitch.select("en")
                tryCompare(I18n, "locale", "en")
            }
            shell = createTemporaryObject(shellComponent, root)
            verify(shell)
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

        // Entries pressed by the pointer take no focus and draw no ring; Tab draws it on the
        // entry it reaches.
        function test_sidebarEntriesShowTheFocusRingForTabOnly() {
            const home = find("navItem:/home")
            const send = find("navItem:/send")
            mouseClick(home)
            verify(!home.activeFocus)
            verify(!findChild(home, "focusRing").visible)
            home.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(send.activeFocus)
            verify(findChild(send, "focusRing").visible)
            verify(!findChild(home, "focusRing").visible)
            if (screenshotDir.length > 0) {
                waitForRendering(shell)
                grabImage(find("navItem:/send").parent).save(screenshotDir + "/sidebar-focus-ring-light.png")
            }
        }

        // A click on an entry, also on the current page's own, leaves the keyboard with the
        // shown page, so its keys work at once.
        function test_sidebarClicksLeaveTheFocusWithThePage() {
            AppRouter.setPageSource("send", Qt.resolvedUrl("pages/KeysPage.qml"))
            const send = find("navItem:/send")
            mouseClick(send)
            tryVerify(() => find("keysScope") !== null)
            const scope = find("keysScope")
            tryVerify(() => scope.activeFocus)
            for (let i = 0; i < 2; ++i) {
                mouseClick(send)
                verify(!send.activeFocus)
                verify(scope.activeFocus, "click " + (i + 1))
            }
            mouseClick(find("navItem:/home"))
            mouseClick(send)
            tryVerify(() => find("keysScope") !== null && find("keysScope").activeFocus)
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

        function test_navLabelsFitTheNarrowestSidebar_data() {
            return ["en", "de", "es", "fr", "ja", "ko", "pt-BR", "zh-Hans", "zh-Hant"].map(tag => ({ tag: tag }))
        }

        function test_navLabelsFitTheNarrowestSidebar(data) {
            LocaleSwitch.select(data.tag)
            tryCompare(I18n, "locale", data.tag)
            DesktopWindowStyleCoordinator.sidebarWidth = 160
            const entries = [["/home", I18n.nav.transfer], ["/send", I18n.nav.sent],
                             ["/receive", I18n.nav.received], ["/me", I18n.nav.me]]
            for (const [target, text] of entries) {
                const label = findChild(find("navItem:" + target), "navLabel")
                verify(label, target)
                compare(label.text, text)
                verify(!label.truncated, data.tag + " " + label.text + " is cut at " + label.width)
            }
        }

        function test_pageUnderAPushedPageStopsItsWork() {
            AppRouter.setPageSource("send", Qt.resolvedUrl("pages/TickingPage.qml"))
            AppRouter.go("/send")
            const page = find("tickingPage")
            verify(page)
            verify(page.shown)
            tryVerify(() => page.ticks > 0)
            AppRouter.push("/transfer/detail/5")
            verify(!page.shown)
            verify(!page.timerRunning)
            verify(AppRouter.pop())
            verify(page.shown)
            verify(page.timerRunning)
        }

        function test_eachPageIsMadeOnceWithItsArguments() {
            AppRouter.setPageSource("send", Qt.resolvedUrl("pages/CountingPage.qml"))
            AppRouter.setPageSource("transfer-detail", Qt.resolvedUrl("pages/CountingPage.qml"))
            PageCount.made = 0
            AppRouter.go("/send")
            compare(PageCount.made, 1)
            AppRouter.push("/transfer/detail/5")
            compare(PageCount.made, 2)
            const detail = findChild(find("page:transfer-detail"), "countingPage")
            verify(detail)
            compare(detail.firstTransferId, "5")
            verify(AppRouter.pop())
        }

        function test_activityMarksHiddenWithoutState() {
            const sent = find("navItem:/send")
            verify(!sent.activityMark)
            shell.activityState = { sendActive: true, receiveActive: false }
            verify(find("navItem:/send").activityMark)
            verify(!find("navItem:/receive").activityMark)
        }
    }
}
