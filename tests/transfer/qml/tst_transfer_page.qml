import QtQuick
import QtQuick.Controls
import QtTest
import Pelu.Controls
import Pelu.Transfer
import TransferTest

// The Transfer page inside the received-clipboard layer, over a fake core: Ctrl+V keeps reaching
// the page after its menus and dialogs close.
Item {
    id: root
    width: 1000
    height: 760

    Component {
        id: sceneComponent
        ClipboardReceiveDialogLayer {
            readonly property Item page: pageLoader.item
            property alias selection: selection
            property alias pageLoader: pageLoader
            width: root.width
            height: 700
            layerState: Fixtures.receivedClipboard
            TransferSelectionController { id: selection }
            // Loaded as the shell loads its pages (a Loader is a focus scope of its own).
            Loader {
                id: pageLoader
                anchors.fill: parent
                sourceComponent: TransferPage { selectionController: selection }
            }
        }
    }

    // An editor outside the page.
    AppTextField {
        id: editor
        y: 710
        width: 300
    }

    FrameCounter {
        id: frames
        window: root.Window.window
    }

    Component {
        id: spyComponent
        SignalSpy { signalName: "pasteRequested" }
    }

    TestCase {
        name: "TransferPage"
        when: windowShown

        function cleanup() {
            Fixtures.releaseDevices()
        }

        function openScene() {
            const scene = createTemporaryObject(sceneComponent, root)
            tryVerify(() => scene.page !== null)
            tryVerify(() => scene.page.controller.devices.count === 2)
            const scope = findChild(scene.page, "transferPasteScope")
            tryVerify(() => scope.activeFocus)
            const spy = createTemporaryObject(spyComponent, root, { target: scope })
            return { scene: scene, scope: scope, spy: spy }
        }

        function test_ctrlVAfterAMenuOrDialog_data() {
            return [
                { tag: "item menu",
                  open: (s) => s.page._showItemMenu("/tmp/a.txt", s.page, Qt.point(300, 200)) },
                { tag: "clipboard entry menu",
                  open: (s) => s.page._showClipboardMenu(s.page, Qt.point(300, 200)) },
                { tag: "remove-device dialog",
                  open: (s) => s.page.controller.requestDeviceRemoval("id-Old Laptop") },
                { tag: "clipboard text dialog", open: (s) => {
                    Fixtures.setClipboardText(s.selection, "some words")
                    s.page.controller.viewClipboardText()
                } },
                { tag: "received clipboard dialog",
                  open: (s) => Fixtures.arriveClipboardText("Studio", "from a peer") },
            ]
        }
        function test_ctrlVAfterAMenuOrDialog(data) {
            const t = openScene()
            data.open(t.scene)
            // The popup has the keys while it is open.
            tryVerify(() => !t.scope.activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => t.scope.activeFocus, 5000)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(t.spy.count, 1)
        }

        // A tool tip of the page goes away when a clipboard dialog covers the page, though the
        // pointer stays where it was.
        function test_toolTipGoesWhenAClipboardDialogOpens_data() {
            return [
                { tag: "received clipboard dialog",
                  open: (s) => Fixtures.arriveClipboardText("Studio", "from a peer") },
                { tag: "clipboard text dialog", open: (s) => {
                    Fixtures.setClipboardText(s.selection, "some words")
                    s.page.controller.viewClipboardText()
                } },
            ]
        }
        function test_toolTipGoesWhenAClipboardDialogOpens(data) {
            const t = openScene()
            const refresh = findChild(t.scene.page, "refreshDeviceListButton")
            tryVerify(() => refresh.enabled)
            waitForRendering(t.scene)
            mouseMove(root, 1, 1)
            mouseMove(refresh, refresh.width / 2 - 1, refresh.height / 2, 50)
            mouseMove(refresh, refresh.width / 2, refresh.height / 2, 50)
            tryVerify(() => refresh.ToolTip.toolTip.opened, 5000, "the tool tip shows")
            data.open(t.scene)
            tryVerify(() => !t.scope.activeFocus)
            tryVerify(() => !refresh.ToolTip.toolTip.visible, 5000, "the tool tip goes")
            keyClick(Qt.Key_Escape)
            tryVerify(() => t.scope.activeFocus, 5000)
            mouseMove(root, 1, 1)
        }

        // The pickers are made when first opened, not with the page, and then kept; Escape
        // closes them and Ctrl+V reaches the page again.
        function test_pickerMadeOnFirstOpen_data() {
            return [
                { tag: "files", name: "transferFilesDialog", open: (page) => page._pickFiles() },
                { tag: "folder", name: "transferFolderDialog", open: (page) => page._pickDirectory() },
            ]
        }
        function test_pickerMadeOnFirstOpen(data) {
            const t = openScene()
            compare(findChild(t.scene.page, data.name), null)
            data.open(t.scene.page)
            const dialog = findChild(t.scene.page, data.name)
            verify(dialog)
            tryVerify(() => dialog.visible)
            tryVerify(() => !t.scope.activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            tryVerify(() => t.scope.activeFocus, 5000)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(t.spy.count, 1)
            data.open(t.scene.page)
            compare(findChild(t.scene.page, data.name), dialog)
            tryVerify(() => dialog.visible)
            dialog.close()
        }

        function saveWindow(name) {
            if (Fixtures.screenshotDir.length === 0)
                return
            waitForRendering(root)
            grabImage(root.Window.window.contentItem).save(Fixtures.screenshotDir + "/" + name + ".png")
        }
        function pathBarIn(item) {
            if (String(item).indexOf("FolderBreadcrumbBar") === 0)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = pathBarIn(item.children[i])
                if (found)
                    return found
            }
            return null
        }
        // The pickers' path bar draws on the input fill of the current appearance, also when
        // the appearance changes while a picker is open (the toolkit's own is always white).
        function test_pickerPathBarFollowsTheAppearance_data() {
            return [
                { tag: "files", open: (page) => page._pickFiles(), dialog: (page) => page._filesDialog },
                { tag: "folder", open: (page) => page._pickDirectory(), dialog: (page) => page._folderDialog },
            ]
        }
        function test_pickerPathBarFollowsTheAppearance(data) {
            const t = openScene()
            data.open(t.scene.page)
            const dialog = data.dialog(t.scene.page)
            tryVerify(() => dialog.visible)
            const bar = pathBarIn(root.Window.window.contentItem)
            verify(bar, "no path bar")
            compare(bar.background.color, AppTheme.semanticColors.inputFill)
            saveWindow("picker-" + data.tag + "-light")
            AppTheme.mode = AppTheme.Dark
            ThemeBlend.finish()
            compare(bar.background.color, AppTheme.semanticColors.inputFill)
            verify(bar.background.color.hslLightness < 0.3, "a light path bar in the dark: " + bar.background.color)
            verify(bar.palette.buttonText.hslLightness > 0.7)
            // The filter, the labels and the entries, made in the light appearance, follow as well.
            const stale = []
            const collect = (item) => {
                const name = String(item)
                if ((name.indexOf("ComboBox") >= 0 || name.indexOf("DialogDelegate_") >= 0
                     || name.indexOf("QQuickLabel") === 0)
                        && item.palette.button !== root.Window.window.palette.button)
                    stale.push(name)
                for (let i = 0; i < item.children.length; ++i)
                    collect(item.children[i])
            }
            collect(root.Window.window.contentItem)
            compare(stale, [])
            saveWindow("picker-" + data.tag + "-dark")
            dialog.close()
            tryVerify(() => !dialog.visible)
            AppTheme.mode = AppTheme.Light
            ThemeBlend.finish()
        }

        // The objectName of the item holding the focus, or of the nearest above it that has one.
        function focusedName() {
            for (let item = root.Window.window.activeFocusItem; item; item = item.parent)
                if (item.objectName.length > 0)
                    return item.objectName
            return ""
        }
        // Tab goes through the page in reading order: the drop zone's actions left to right, the
        // selected file, Refresh, every device row and Send; Backtab goes back the same way.
        function test_tabFollowsTheReadingOrder() {
            const t = openScene()
            t.scene.page.controller.addPickedFiles([Qt.resolvedUrl("tst_transfer_page.qml")])
            tryVerify(() => findChild(t.scene.page, "transfer-file-row-0") !== null, 5000)
            t.scene.page.controller.selectDevice("id-Studio")
            const send = findChild(t.scene.page, "sendButton")
            tryVerify(() => send.visible && send.enabled)
            const order = ["addFilesButton", "addFolderButton", "pasteButton", "clearSelectionButton",
                           "transfer-file-row-0", "refreshDeviceListButton", "deviceRow:id-Studio",
                           "deviceRow:id-Old Laptop", "sendButton"]
            findChild(t.scene.page, order[0]).forceActiveFocus(Qt.TabFocusReason)
            const seen = [focusedName()]
            for (let i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                seen.push(focusedName())
            }
            compare(seen, order)
            const back = []
            for (let i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Backtab)
                back.push(focusedName())
            }
            compare(back, order.slice(0, -1).reverse())
        }

        // Thousands of picked files: rows exist only near the list's view, the list takes at
        // most half the page so Send stays within reach, and the list is one Tab stop whose End
        // scrolls it to its last row.
        function test_thousandsOfFilesScrollInsideTheList() {
            const t = openScene()
            t.scene.page.controller.addPickedFiles(Fixtures.makeFiles(3000))
            const list = findChild(t.scene.page, "selectionFileList")
            tryVerify(() => list.count === 3000, 60000)
            const scroller = findChild(t.scene.page, "transferScroller")
            tryVerify(() => list.height > 0)
            verify(list.height <= scroller.height / 2 + 1, "list height " + list.height)
            verify(scroller.contentHeight < 2 * scroller.height, "page height " + scroller.contentHeight)
            const view = findChild(list, "transfer-file-list-view")
            const rowsMade = () => {
                let n = 0
                for (let i = 0; i < view.contentItem.children.length; ++i)
                    if (view.contentItem.children[i].objectName.indexOf("transfer-file-row-") === 0)
                        ++n
                return n
            }
            tryVerify(() => rowsMade() < 40, 5000, "rows made: " + rowsMade())
            t.scene.page.controller.selectDevice("id-Studio")
            tryVerify(() => findChild(t.scene.page, "sendButton").enabled)

            findChild(t.scene.page, "clearSelectionButton").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "transfer-file-row-0")
            keyClick(Qt.Key_End)
            compare(focusedName(), "transfer-file-row-2999")
            verify(view.atYEnd)
            compare(scroller.contentY, 0)
            tryVerify(() => rowsMade() < 40, 5000, "rows made: " + rowsMade())
            saveWindow("transfer-many-files-end-light")
            AppTheme.mode = AppTheme.Dark
            ThemeBlend.finish()
            saveWindow("transfer-many-files-end-dark")
            AppTheme.mode = AppTheme.Light
            ThemeBlend.finish()
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "refreshDeviceListButton")
        }

        // A device row taken by Tab is picked and dropped by Space or Enter, as by a click.
        function test_keysPickTheFocusedDevice_data() {
            return [ { tag: "space", key: Qt.Key_Space }, { tag: "return", key: Qt.Key_Return },
                     { tag: "enter", key: Qt.Key_Enter } ]
        }
        function test_keysPickTheFocusedDevice(data) {
            const t = openScene()
            t.scene.page.controller.addPickedFiles([Qt.resolvedUrl("tst_transfer_page.qml")])
            tryVerify(() => findChild(t.scene.page, "transfer-file-row-0") !== null, 5000)
            const row = findChild(t.scene.page, "deviceRow:id-Studio")
            row.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            tryVerify(() => row.isSelected)
            keyClick(data.key)
            tryVerify(() => !row.isSelected)
        }

        function test_anEditorThatTookTheFocusKeepsIt() {
            const t = openScene()
            t.scene.page._showItemMenu("/tmp/a.txt", t.scene.page, Qt.point(300, 200))
            tryVerify(() => !t.scope.activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => t.scope.activeFocus, 5000)
            editor.forceActiveFocus()
            waitForRendering(root)
            verify(editor.activeFocus)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(t.spy.count, 0)
            editor.focus = false
        }
    
        // Once nothing changes the page draws no frame, whatever it holds; and a refresh of the
        // device list that the core has not answered yet turns nothing while the page is hidden.
        function test_noFrameAtRest_data() {
            return [
                { tag: "no selection" },
                { tag: "3000 files", files: 3000, kind: "txt" },
                { tag: "pictures with their thumbnails", files: 6, kind: "png" },
                { tag: "hidden during an unanswered refresh", refresh: true },
            ]
        }
        function test_noFrameAtRest(data) {
            const t = openScene()
            const controller = t.scene.page.controller
            if (data.files) {
                controller.addPickedFiles(Fixtures.makeFiles(data.files, data.kind))
                const items = data.kind === "png" ? controller.mediaItems : controller.fileItems
                tryVerify(() => items.count === data.files && !controller.isProcessing, 30000)
                for (let i = 0; data.kind === "png" && i < data.files; ++i) {
                    tryVerify(() => {
                        const cell = findChild(t.scene.page, "transfer-media-grid-cell-desktop-" + i)
                        const tile = cell ? findChild(cell, "mediaTile") : null
                        return tile !== null && tile.showsImage
                    }, 30000, "thumbnail " + i)
                }
            }
            if (data.refresh) {
                Fixtures.holdDevices()
                controller.refreshDevices()
                tryVerify(() => controller.refreshing)
                t.scene.pageLoader.visible = false
            }
            waitForRendering(t.scene)
            compare(frames.framesAtRest(), 0, "frames drawn at rest (-1: the page never went quiet)")
        }
    }
}
