pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtTest
import Pelu.Controls
import Pelu.Records
import DetailTest
import "../../support/focus_checks.js" as FocusChecks

// The detail page over the scripted core: tabs, the tree and its folders, the media grid, the
// notice of an interrupted receive, paging that fills the view, plain names, the context menu.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: pageComponent
        TransferDetailPage {}
    }
    Component {
        id: routedComponent
        Loader {}
    }

    FrameCounter {
        id: frames
        window: root.Window.window
    }

    TestCase {
        name: "TransferDetailPage"
        when: windowShown

        function init() {
            Fixtures.reset()
            Fixtures.setDark(false)
        }
        function cleanup() {
            NavigationLog.canPop = false
        }

        function makePage(transferId, category, height) {
            const page = createTemporaryObject(pageComponent, root, {
                transferId: String(transferId), category: category, width: root.width, height: height || root.height })
            verify(page)
            return page
        }

        // Waits until the views have made the item.
        function waitFor(item, name) {
            tryVerify(() => find(item, name) !== null, 5000, name)
            return find(item, name)
        }

        function find(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            const kids = item.children
            for (let i = 0; i < kids.length; ++i) {
                const found = find(kids[i], name)
                if (found)
                    return found
            }
            if (item.contentItem && item.contentItem !== item) {
                const inContent = find(item.contentItem, name)
                if (inContent)
                    return inContent
            }
            return null
        }

        function shoot(item, name) {
            if (Fixtures.screenshotDir.length === 0)
                return
            // Screenshots only: let the appearance blend and the tab underline settle.
            wait(AppTheme.changeDuration + 200)
            waitForRendering(item)
            const image = grabImage(item)
            image.save(Fixtures.screenshotDir + "/" + name + ".png")
        }

        function test_mixedTransferTabsAndFolders() {
            const page = makePage(1, 0)
            tryCompare(page.pageState, "itemCount", 9)
            compare(page.pageState.tabs.length, 4)
            waitFor(page, "transfer-detail-tab-4")
            const folder = waitFor(page, "transfer-detail-item-Photos 2024")
            mouseClick(folder)
            waitFor(page, "transfer-detail-item-Photos 2024/Trip")
            compare(FocusChecks.shownRings(page, []).length, 0, "a click shows no focus ring")
            compare(page.pageState.treeModel.count, 12)
            // Names from outside are plain text.
            const notes = find(waitFor(page, "transfer-detail-item-<b>notes<b>.txt"), "name")
            compare(notes.text, "\u2068<b>notes<b>.txt\u2069")
            compare(notes.textFormat, Text.PlainText)
            shoot(page, "detail-all-expanded-light")
            Fixtures.setDark(true)
            shoot(page, "detail-all-expanded-dark")
            // Collapsing keeps the children: no new request on the way back.
            const requests = Fixtures.requestCount
            mouseClick(folder)
            tryCompare(page.pageState.treeModel, "count", 9)
            mouseClick(folder)
            tryCompare(page.pageState.treeModel, "count", 12)
            compare(Fixtures.requestCount, requests)
        }

        function test_mediaGrid() {
            const page = makePage(1, 1)
            tryCompare(page.pageState, "itemCount", 5)
            verify(page.pageState.showsMediaGrid)
            const grid = find(page, "transferDetailGrid")
            verify(grid)
            tryCompare(grid, "count", 5)
            // Each tile that exists asks for its thumbnail and gets one made from its file.
            const tile = waitFor(page, "transfer-detail-media-item-IMG_1003.png")
            tryVerify(() => tile.shownPath.length > 0, 10000)
            // The video has no file: its tile keeps the placeholder.
            const clip = waitFor(page, "transfer-detail-media-item-clip.mp4")
            verify(find(clip, "transfer-detail-media-placeholder-icon"))
            // A motion photo that is a video: the live badge 4 pixels from the top left as on any tile.
            const live = find(clip, "transfer-detail-live-badge")
            verify(live.visible)
            compare([live.x, live.y], [4, 4])
            shoot(page, "detail-media-light")
            Fixtures.setDark(true)
            shoot(page, "detail-media-dark")
            // Another tab starts again from the top.
            mouseClick(waitFor(page, "transfer-detail-tab-2"))
            tryCompare(page.pageState, "itemCount", 2)
            verify(!page.pageState.showsMediaGrid)
        }

        // The grid is one Tab stop; the arrows, Home, End, Page Up and Page Down move its
        // current tile, which shows the focus ring.
        function test_mediaGridKeys() {
            const page = makePage(1, 1)
            tryCompare(page.pageState, "itemCount", 5)
            const grid = find(page, "transferDetailGrid")
            tryCompare(grid, "count", 5)
            verify(grid.activeFocusOnTab)
            grid.forceActiveFocus(Qt.TabFocusReason)
            const steps = [[Qt.Key_End, 4], [Qt.Key_Home, 0], [Qt.Key_Right, 1], [Qt.Key_PageDown, 4],
                           [Qt.Key_PageUp, 0]]
            for (const [key, index] of steps) {
                keyClick(key)
                compare(grid.currentIndex, index, "after key " + key)
                compare(FocusChecks.ringProblem(root.Window.window, page), "", "after key " + key)
            }
            shoot(page, "detail-media-keyboard-light")
        }

        // From Close, Tab goes through every stop of the page and back to Close, and each stop
        // shows the focus ring around what it focuses (a list or a grid: its current item).
        function test_everyTabStopShowsTheRing_data() {
            return [
                { tag: "tree", transfer: 1, category: 0, items: 9, stops: ["transfer-detail-item-Photos 2024"] },
                { tag: "media grid", transfer: 1, category: 1, items: 5,
                  stops: ["transfer-detail-media-item-IMG_1000.png"] },
                { tag: "interrupted receive", transfer: 2, category: 0, items: 4,
                  stops: ["transfer-detail-item-IMG_1000.png"] },
                // The current row comes back into view.
                { tag: "many files scrolled down", transfer: 3, category: 0, items: 100, scrolled: true,
                  stops: ["transfer-detail-item-file-000.txt"] },
            ]
        }
        function test_everyTabStopShowsTheRing(data) {
            NavigationLog.canPop = true
            const page = makePage(data.transfer, data.category)
            tryCompare(page.pageState, "itemCount", data.items)
            if (data.scrolled)
                find(page, "transferDetailTree").contentY = 1200
            waitForRendering(page)
            const window = root.Window.window
            const back = find(page, "transferDetailBack")
            verify(back.visible)
            back.forceActiveFocus(Qt.TabFocusReason)
            const stops = []
            do {
                compare(FocusChecks.ringProblem(window, page), "", "at " + window.activeFocusItem)
                if (stops.length === 1)
                    shoot(page, "detail-tab-stop-" + data.tag.replace(/ /g, "-"))
                keyClick(Qt.Key_Tab)
                if (window.activeFocusItem !== back)
                    stops.push(window.activeFocusItem.objectName)
            } while (window.activeFocusItem !== back && stops.length < 10)
            compare(stops, data.stops)
        }

        // The first page failed: a centred tonal Retry.
        function test_firstPageFailureOffersATonalRetry() {
            const page = makePage(98, 0)
            const retry = waitFor(page, "transferDetailRetry")
            tryVerify(() => retry.visible, 5000)
            compare(retry.variant, "tonal")
            compare(retry.background.color, AppTheme.colorScheme.container)
            const centre = retry.mapToItem(page, retry.width / 2, retry.height / 2)
            const tree = find(page, "transferDetailTree").parent
            const box = tree.mapToItem(page, tree.width / 2, tree.height / 2)
            fuzzyCompare(centre.x, box.x, 1)
            fuzzyCompare(centre.y, box.y, 1)
            shoot(page, "detail-first-page-retry-light")
        }

        function test_tabsThroughMediaAndBack() {
            // Each switch drops the old tab's items while the grid's tiles come and go.
            const page = makePage(1, 0)
            tryCompare(page.pageState, "itemCount", 9)
            waitForRendering(page)
            const counts = { 1: 5, 2: 2 }
            for (const category of [1, 2, 1]) {
                mouseClick(waitFor(page, "transfer-detail-tab-" + category))
                tryCompare(page.pageState, "category", category)
                tryCompare(page.pageState, "itemCount", counts[category])
                compare(page.pageState.showsMediaGrid, category === 1)
            }
            const grid = find(page, "transferDetailGrid")
            tryCompare(grid, "count", 5)
            const tile = waitFor(grid, "transfer-detail-media-item-IMG_1002.png")
            tryVerify(() => tile.shownPath.length > 0, 10000)
        }

        function test_routedPageIsMadeOnce() {
            // As the shell's page stack makes it when a card opens it: from its URL, with the
            // route's arguments.
            const loader = createTemporaryObject(routedComponent, root, { width: root.width, height: root.height })
            verify(loader)
            loader.setSource("qrc:/qt/qml/Pelu/Records/TransferDetailPage.qml", { transferId: "1", category: 1 })
            tryVerify(() => loader.item && loader.item.pageState.itemCount === 5)
            // Paging follows what is left below the view; only the first page matters here.
            compare(Fixtures.requests.filter(r => r.endsWith("@0")), ["1/1/@0"])
        }

        function test_incompleteReceive() {
            // The media tab of an interrupted receive is a tree with badges, not a grid.
            const page = makePage(2, 1)
            tryCompare(page.pageState, "itemCount", 2)
            verify(page.pageState.incompleteReceive)
            verify(!page.pageState.showsMediaGrid)
            const allTab = waitFor(page, "transfer-detail-tab-4")
            waitForRendering(page) // the tabs are laid out side by side
            mouseClick(allTab)
            tryCompare(page.pageState, "itemCount", 4)
            verify(find(page, "transferDetailIncompleteNotice").visible)
            waitFor(page, "transfer-detail-status-not-received")
            waitFor(page, "transfer-detail-status-received")
            shoot(page, "detail-failed-receive-light")
            Fixtures.setDark(true)
            shoot(page, "detail-failed-receive-dark")
            mouseClick(waitFor(page, "transfer-detail-item-setup.exe"))
            tryCompare(Fixtures, "toasts", ["This file wasn't fully received. Ask the sender to resend it."])
        }

        function test_pagesUntilTheViewIsFull() {
            const page = makePage(3, 0, 2600)
            tryCompare(page.pageState, "itemCount", 100)
            tryVerify(() => !page.pageState.isLoading)
            compare(Fixtures.requestCount, 2)
            const list = find(page, "transferDetailTree")
            list.positionViewAtEnd()
            tryCompare(page.pageState, "itemCount", 120)
            compare(Fixtures.requestCount, 3)
        }

        // A row's tool tip stands clear of the row, so a wheel over the hovered row still
        // scrolls the list (a tip over the pointer takes the wheel and the list stops).
        function test_wheelOverARowWithItsToolTip() {
            const page = makePage(3, 0)
            tryCompare(page.pageState, "itemCount", 100)
            const list = find(page, "transferDetailTree")
            tryVerify(() => list.itemAtIndex(2) !== null)
            const row = list.itemAtIndex(2)
            const x = row.width / 2
            mouseMove(row, x, 2)
            const shownTip = () => {
                const kids = Overlay.overlay.children
                for (let i = 0; i < kids.length; ++i) {
                    if (kids[i].visible)
                        return kids[i]
                }
                return null
            }
            tryVerify(() => shownTip() !== null, 5000, "the row's tool tip shows")
            const tip = shownTip()
            const tipBox = tip.mapToItem(row, 0, 0, tip.width, tip.height)
            const before = list.contentY
            mouseWheel(row, x, 2, 0, -360)
            tryVerify(() => list.contentY > before, 5000, "the list scrolls")
            verify(tipBox.y + tipBox.height <= 0 || tipBox.y >= row.height, "the tip stands clear of its row")
        }

        function test_contextMenu() {
            const page = makePage(1, 0)
            tryCompare(page.pageState, "itemCount", 9)
            const row = waitFor(page, "transfer-detail-item-Quarterly report.pdf")
            mouseClick(row, 40, 10, Qt.RightButton)
            tryVerify(() => page.openMenu !== null)
            const menu = page.openMenu
            tryCompare(menu, "opened", true)
            compare(menu.count, 3)
            const labels = []
            for (let i = 0; i < menu.count; ++i) {
                labels.push(menu.itemAt(i).text)
                compare(menu.itemAt(i).height, 48)
            }
            compare(labels, ["Open", "Open original location", "Copy path"])
            verify(!menu.itemAt(1).enabled) // nothing at the item's local path
            shoot(root.Window.window.contentItem, "detail-context-menu-light")
            // A popup takes its final place when polished: click once a frame shows it there.
            waitForRendering(menu.contentItem)
            mouseClick(menu.itemAt(2))
            tryCompare(Fixtures, "toasts", ["Path copied"])
            tryVerify(() => page.openMenu === null)
        }

        // Once nothing changes the page draws no frame: the media grid once its tiles have what
        // they can get (the video without a file keeps its placeholder), the tree with a folder
        // open, the list of many files scrolled to its end.
        function test_noFrameAtRest_data() {
            return [
                { tag: "media", transfer: 1, category: 1, settle: (page) => {
                    tryCompare(find(page, "transferDetailGrid"), "count", 5)
                    for (let i = 0; i < 4; ++i) {
                        const tile = waitFor(page, "transfer-detail-media-item-IMG_" + (1000 + i) + ".png")
                        tryVerify(() => tile.shownPath.length > 0 && pictureShown(tile), 10000)
                    }
                    waitFor(page, "transfer-detail-media-placeholder-icon")
                } },
                { tag: "all, a folder open", transfer: 1, category: 0, settle: (page) => {
                    tryCompare(page.pageState, "itemCount", 9)
                    mouseClick(waitFor(page, "transfer-detail-item-Photos 2024"))
                    waitFor(page, "transfer-detail-item-Photos 2024/Trip")
                } },
                { tag: "many files at the end", transfer: 3, category: 0, settle: (page) => {
                    tryCompare(page.pageState, "itemCount", 100)
                    find(page, "transferDetailTree").positionViewAtEnd()
                    tryCompare(page.pageState, "itemCount", 120)
                    tryVerify(() => !page.pageState.isLoading)
                    find(page, "transferDetailTree").positionViewAtEnd()
                } },
            ]
        }
        // Whether an image below `item` shows its decoded picture.
        function pictureShown(item) {
            if (item.status === Image.Ready && String(item.source).length > 0)
                return true
            for (let i = 0; i < item.children.length; ++i)
                if (pictureShown(item.children[i]))
                    return true
            return false
        }
        function test_noFrameAtRest(data) {
            const page = makePage(data.transfer, data.category)
            data.settle(page)
            waitForRendering(page)
            compare(frames.framesAtRest(), 0, "frames drawn at rest (-1: the page never went quiet)")
        }

        function findInOverlay(name) {
            return find(root.Window.window ? root.Window.window.contentItem.parent : root, name)
        }
    }
}
