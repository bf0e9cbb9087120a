import QtQuick
import QtQuick.Controls
import QtTest
import Pelu.Controls
import Pelu.Transfer
import TransferTest
import "../../support/peer_text_checks.js" as PeerTextChecks

// The device card, the upload panel's drop zone (drops taken as copies only) and busy banner,
// and the Ctrl+V scope.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: cardComponent
        Rectangle {
            property alias card: card
            width: card.width + 32
            height: card.height + 32
            color: AppTheme.surfaces.appBackground
            TransferNearbyDevicesCard {
                id: card
                x: 16
                y: 16
                sendLabel: "Send"
            }
        }
    }

    Component {
        id: devicesComponent
        ListModel {}
    }

    Component {
        id: panelComponent
        Rectangle {
            property alias panel: panel
            width: 632
            height: panel.height + 32
            color: AppTheme.surfaces.appBackground
            TransferUploadPanel {
                id: panel
                x: 16
                y: 16
                width: 600
            }
        }
    }

    Component {
        id: scopeComponent
        DesktopTransferPasteShortcuts {
            id: scope
            property int pastes: 0
            property alias field: field
            property alias source: source
            width: 400
            height: 200
            onPasteRequested: pastes++
            Column {
                AppTextField { id: field; width: 300; objectName: "target" }
                AppTextField { id: source; width: 300; text: "copied words" }
            }
        }
    }

    TestCase {
        id: widgetsCase
        name: "TransferWidgets"
        when: windowShown

        function init() {
            Fixtures.setDark(false)
        }

        function shot(item, name) {
            if (Fixtures.screenshotDir.length === 0)
                return
            // Screenshots only: let the theme's colour change finish.
            widgetsCase.wait(AppTheme.changeDuration + 100)
            widgetsCase.waitForRendering(item)
            widgetsCase.grabImage(item).save(Fixtures.screenshotDir + "/" + name
                                             + (AppTheme.dark ? "-dark" : "-light") + ".png")
        }

        function devices(list) {
            const model = createTemporaryObject(devicesComponent, root)
            for (const d of list)
                model.append({ deviceId: d[0], name: d[1], isOnline: d[2], platform: 0, selected: false })
            return model
        }

        function rowsOf(card) {
            const rows = []
            const flow = findChild(card, "nearbyDeviceRows")
            for (let i = 0; i < flow.children.length; ++i)
                if (flow.children[i].objectName.startsWith("deviceRow:"))
                    rows.push(flow.children[i])
            return rows
        }

        function test_rowWidths_data() {
            return [
                { tag: "600 wide: two rows of 292", width: 600, rowWidth: 292, sameLine: true },
                { tag: "416 wide: two rows of 200", width: 416, rowWidth: 200, sameLine: true },
                { tag: "400 wide: one row of 200 per line", width: 400, rowWidth: 200, sameLine: false },
            ]
        }
        function test_rowWidths(data) {
            const host = createTemporaryObject(cardComponent, root)
            host.card.width = data.width
            host.card.devices = devices([["a", "Alpha", true], ["b", "Beta", false]])
            tryVerify(() => rowsOf(host.card).length === 2)
            const rows = rowsOf(host.card)
            compare(rows[0].width, data.rowWidth)
            compare(rows[0].height, 58)
            // The flow lays its rows out on the next polish.
            tryVerify(() => data.sameLine ? rows[1].x === data.rowWidth + 16 && rows[1].y === 0
                                          : rows[1].x === 0 && rows[1].y === 58 + 16)
        }

        // A peer's name draws only inside its text, and its direction controls and invisible
        // characters change nothing in the list.
        function test_hostileDeviceNames() {
            const host = createTemporaryObject(cardComponent, root)
            host.card.width = 600
            const look = (name) => {
                host.card.devices = devices([["a", name, true], ["b", "Beta", false]])
                tryVerify(() => rowsOf(host.card).length === 2)
                const shown = findChild(rowsOf(host.card)[0], "deviceName")
                tryVerify(() => shown.text.indexOf(name.slice(-1)) >= 0)
                return { image: PeerTextChecks.settledImage(widgetsCase, host), box: PeerTextChecks.boxIn(host, shown) }
            }
            const plain = look("a")
            const marked = look(PeerTextChecks.stackedMarks)
            compare(PeerTextChecks.changedOutside(plain.image, marked.image, marked.box), 0)
            verify(look(PeerTextChecks.override).image.equals(look(PeerTextChecks.overrideShown).image))
        }

        function test_noDevicesShowsOnlyTheEmptyState() {
            const host = createTemporaryObject(cardComponent, root)
            host.card.width = 600
            host.card.hasSomethingToSend = true
            host.card.sendEnabled = true
            host.card.devices = devices([])
            verify(findChild(host.card, "nearbyDevicesEmpty").visible)
            verify(!findChild(host.card, "sendButton").visible)
            let refreshes = 0
            host.card.refreshClicked.connect(() => refreshes++)
            mouseClick(findChild(host.card, "refreshDevicesButton"))
            compare(refreshes, 1)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(host, "card-empty")
            }
        }

        function test_secondaryTapOnlyOnOfflineRows() {
            const host = createTemporaryObject(cardComponent, root)
            host.card.width = 600
            host.card.devices = devices([["on", "Online", true], ["off", "Offline", false]])
            tryVerify(() => rowsOf(host.card).length === 2)
            const asked = []
            const selected = []
            host.card.deviceSecondaryTapped.connect((id) => asked.push(id))
            host.card.deviceSelected.connect((id) => selected.push(id))
            const rows = rowsOf(host.card)
            tryVerify(() => rows[1].x > 0)
            mouseClick(rows[0], 20, 20, Qt.RightButton)
            mouseClick(rows[1], 20, 20, Qt.RightButton)
            mouseClick(rows[0], 20, 20)
            compare(asked, ["off"])
            compare(selected, ["on"])
        }

        function test_sendShowsPreparingOnlyAfterADelay() {
            const host = createTemporaryObject(cardComponent, root)
            host.card.width = 600
            const model = devices([["a", "Studio Laptop", true], ["b", "iPhone 15", true]])
            model.setProperty(0, "selected", true)
            host.card.devices = model
            host.card.selectedDeviceId = "a"
            host.card.hasSomethingToSend = true
            host.card.sendLabel = "Send 3 item(s) and text"
            const label = findChild(findChild(host.card, "sendButton"), "buttonLabel")
            compare(label.text, "Send 3 item(s) and text")
            host.card.sending = true
            // Not at once: only once sending lasts 400 ms.
            compare(label.text, "Send 3 item(s) and text")
            tryCompare(label, "text", "Preparing to send...", 5000)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(host, "card-preparing")
            }
            host.card.sending = false
            tryCompare(label, "text", "Send 3 item(s) and text", 5000)
        }

        // Disabled, the Send button keeps its fill and only its label dims to 90 %.
        function test_disabledSendDimsOnlyItsLabel() {
            const host = createTemporaryObject(cardComponent, root)
            host.card.width = 600
            host.card.devices = devices([["a", "Studio Laptop", true]])
            host.card.hasSomethingToSend = true
            const button = findChild(host.card, "sendButton")
            for (const enabled of [true, false]) {
                host.card.sendEnabled = enabled
                compare(button.enabled, enabled)
                compare(button.opacity, 1)
                compare(button.contentItem.opacity, enabled ? 1 : 0.9)
            }
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(host, "card-send-disabled")
            }
        }

        function test_dropZoneAndBusyBanner() {
            const host = createTemporaryObject(panelComponent, root)
            const banner = findChild(host.panel, "transfer-upload-drop-banner-shell")
            compare(banner.height, 70)
            compare(findChild(banner, "dropIllustration").color, AppTheme.semanticColors.textSecondary)
            // The dashed border fades between its two strengths over 120 ms, painted in: the
            // item itself stays opaque.
            const dashes = findChild(banner, "dropBannerDashes")
            compare(dashes.strength, 0.46)
            compare(dashes.opacity, 1)
            banner.dragOver = true
            verify(dashes.strength < 0.78, "the border fades")
            tryCompare(dashes, "strength", 0.78)
            compare(dashes.opacity, 1)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(host, "drop-zone-drag-over")
            }
            banner.dragOver = false
            host.panel.processingItemCount = 3
            host.panel.isProcessing = true
            const busy = findChild(host.panel, "uploadBusyBanner")
            compare(busy.showing, false)
            tryCompare(busy, "showing", true, 5000)
            compare(findChild(busy, "uploadBusyText").text, "Processing 3 item(s)...")
            host.panel.isProcessingDirectory = true
            compare(findChild(busy, "uploadBusyText").text, "Reading folder...")
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(host, "busy-banner")
            }
            // Not enabled: dimmed and deaf to the pointer.
            host.panel.inputEnabled = false
            tryCompare(banner, "opacity", 0.55)
            let picks = 0
            host.panel.pickFilesRequested.connect(() => picks++)
            mouseClick(findChild(host.panel, "addFilesButton"))
            compare(picks, 0)
        }

        function test_dropsAreTakenAsCopiesOnly_data() {
            return [
                { tag: "copy", actions: Qt.CopyAction, proposed: Qt.CopyAction, taken: true },
                { tag: "copy or move, proposing a move", actions: Qt.CopyAction | Qt.MoveAction,
                  proposed: Qt.MoveAction, taken: true },
                { tag: "move only", actions: Qt.MoveAction, proposed: Qt.MoveAction, taken: false },
                { tag: "link only", actions: Qt.LinkAction, proposed: Qt.LinkAction, taken: false },
            ]
        }
        function test_dropsAreTakenAsCopiesOnly(data) {
            const host = createTemporaryObject(panelComponent, root)
            const banner = findChild(host.panel, "transfer-upload-drop-banner-shell")
            let drops = 0
            host.panel.urlsDropped.connect(() => drops++)
            // The answers to the enter, a move and the drop (-1: refused). The toolkit passes the
            // action chosen on enter on to the window's answer only from the first move on.
            const answers = Fixtures.dragAnswers(banner, data.actions, data.proposed, "file:///tmp/a.txt")
            compare(answers[0] !== -1, data.taken)
            compare(answers.slice(1), data.taken ? [Qt.CopyAction, Qt.CopyAction] : [-1, -1])
            compare(drops, data.taken ? 1 : 0)
            compare(banner.dragOver, false)
        }

        function test_ctrlVLeavesAFocusedFieldItsPaste() {
            const scope = createTemporaryObject(scopeComponent, root)
            scope.source.selectAll()
            scope.source.copy()
            scope.field.forceActiveFocus()
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(scope.field.text, "copied words")
            compare(scope.pastes, 0)

            // Elsewhere on the page (no editor focused) the scope pastes.
            scope.field.focus = false
            scope.forceActiveFocus()
            verify(!scope.field.activeFocus)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(scope.pastes, 1)
            keyClick(Qt.Key_V, Qt.ControlModifier | Qt.ShiftModifier)
            keyClick(Qt.Key_V)
            compare(scope.pastes, 1)
        }
    }
}
