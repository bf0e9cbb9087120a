import QtQuick
import QtTest
import Pelu.Frame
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

    Component {
        id: spyComponent
        SignalSpy { signalName: "pasteRequested" }
    }

    TestCase {
        name: "TransferPage"
        when: windowShown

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
    }
}
