import QtQuick
import QtTest
import Pelu.Controls
import Pelu.I18n
import Pelu.Records
import RecordsTest
import "../../support/peer_text_checks.js" as PeerTextChecks
import "../../support/focus_checks.js" as FocusChecks

Item {
    id: top
    width: 760
    height: 1700

    Component {
        id: listComponent
        Rectangle {
            id: page
            property alias list: cardList
            property alias spacing: scope
            color: AppTheme.semanticColors.background
            width: 760
            height: 1700
            TransferCardSpacingScope {
                id: scope
                anchors.fill: parent
                anchors.margins: 20
                Component.onCompleted: scope.useDesktopRecordPageValues()
                RecordCardList {
                    id: cardList
                    anchors.fill: parent
                    actionFlow: TransferCardActionFlow {}
                }
            }
        }
    }
    // The card list between two buttons, as on a page: a Tab stop above it and one below.
    Component {
        id: framedListComponent
        Rectangle {
            property alias list: framedList
            property alias before: beforeButton
            property alias after: afterButton
            color: AppTheme.semanticColors.background
            width: 760
            height: 720
            AppButton {
                id: beforeButton
                objectName: "beforeList"
                x: 20
                y: 8
                text: "Before"
            }
            TransferCardSpacingScope {
                id: framedScope
                x: 20
                y: 64
                width: 720
                height: 580
                Component.onCompleted: framedScope.useDesktopRecordPageValues()
                RecordCardList {
                    id: framedList
                    anchors.fill: parent
                    receive: true
                    actionFlow: TransferCardActionFlow {}
                }
            }
            AppButton {
                id: afterButton
                objectName: "afterList"
                x: 20
                y: 660
                text: "After"
            }
        }
    }
    Component {
        id: tailComponent
        TransferCardTailInfo {
            property int firstTaps: 0
            property int secondTaps: 0
            width: 400
            statusIcon: "refresh-cw"
            title: "Sending"
            onFirstTapped: firstTaps++
            onSecondTapped: secondTaps++
        }
    }
    Component {
        id: loneCard
        Rectangle {
            property alias card: lone
            color: AppTheme.semanticColors.background
            width: 440
            height: lone.height + 40
            TransferRecordCard {
                id: lone
                x: 20
                y: 20
                width: 400
                deviceName: "Lena's Phone"
                previewSection: ({})
            }
        }
    }
    Component {
        id: progressComponent
        TransferProgressBar { width: 300; showSpeed: false }
    }
    Component {
        id: bareCard
        CardContainer { width: 300; Item { height: 20; width: 10 } }
    }

    TestCase {
        id: cards
        name: "RecordCards"
        when: windowShown

        function init() {
            Fixture.setDark(false)
        }
        function cleanup() {
            Fixture.release()
            Locales.select("en")
            tryCompare(I18n, "locale", "en", 10000)
        }

        function makeList(model, receive, extra) {
            const page = createTemporaryObject(listComponent, top)
            page.list.receive = receive
            if (extra)
                extra(page.list)
            page.list.model = model
            model.init()
            return page
        }
        function item(page, id) {
            return findChild(page.list, (page.list.receive ? "desktop-receive-item-" : "desktop-send-item-") + id)
        }
        function cardOf(page, id) {
            return findChild(item(page, id), "recordCard-" + findChild(item(page, id), "recordCardRoot").kind)
        }
        function shot(target, name) {
            if (Fixture.screenshotDir.length === 0)
                return
            // Screenshots only: let the theme's colour change finish.
            cards.wait(AppTheme.changeDuration + 100)
            cards.waitForRendering(target)
            const image = cards.grabImage(target)
            image.save(Fixture.screenshotDir + "/" + name + (AppTheme.dark ? "-dark" : "-light") + ".png")
        }

        function test_eachStatusDrawsItsCard_data() {
            return [{ tag: "received", receive: true, first: 1 }, { tag: "sent", receive: false, first: 101 }]
        }
        function test_eachStatusDrawsItsCard(data) {
            const statuses = [1, 2, 3, 4, 6, 5]
            const model = data.receive ? Fixture.receiveModel(statuses) : Fixture.sendModel(statuses)
            const page = makeList(model, data.receive)
            tryCompare(page.list.paged.listView, "count", 6)
            const kinds = ["pending", "transferring", "paused", "completed", "failed", "canceled"]
            for (let i = 0; i < kinds.length; ++i) {
                tryVerify(() => item(page, data.first + i) !== null, 5000, "row " + i)
                const row = item(page, data.first + i)
                tryVerify(() => findChild(row, "recordCard-" + kinds[i]) !== null, 5000, kinds[i])
            }
            const pendingRow = item(page, data.first)
            compare(findChild(pendingRow, "receiveAnswerRow").visible, data.receive)
            for (const dark of [false, true]) {
                Fixture.setDark(dark)
                shot(page, (data.receive ? "received" : "sent") + "-cards")
            }
        }

        // Media without a picture get no tile; the total still counts them, and only a fourth
        // tile carries the overlay of the media beyond it.
        function test_onlyMediaWithAPictureGetTiles_data() {
            return [
                { tag: "received, two of four photos in the folder", received: true, mediaCount: 4, tiles: 2 },
                { tag: "received, ten media of which two have a picture", received: true, mediaCount: 10, tiles: 2 },
                { tag: "waiting, none has a picture", received: false, mediaCount: 4, tiles: 0 },
            ]
        }
        function test_onlyMediaWithAPictureGetTiles(data) {
            const page = makeList(Fixture.uncoveredMediaModel(data.received, data.mediaCount), true)
            tryVerify(() => item(page, 7) !== null, 5000)
            const row = item(page, 7)
            const grid = findChild(row, "transferPreviewMedia")
            if (data.tiles === 0) {
                verify(grid === null, "no media grid")
                verify(!findChild(row, "transferPreviewSection").visible, "the section shows nothing")
                return
            }
            verify(grid)
            tryCompare(grid, "visibleCount", data.tiles)
            const tile = i => findChild(findChild(grid, "transfer-media-grid-cell-desktop-" + i), "mediaTile")
            // Received photos show themselves.
            tryVerify(() => tile(0) && tile(0).showsImage && tile(1).showsImage, 10000)
            verify(findChild(grid, "overflowTile") === null, "no overlay without a fourth tile")
            for (const dark of [false, true]) {
                Fixture.setDark(dark)
                shot(page, "received-uncovered-media-" + data.mediaCount)
            }
            NavigationLog.clear()
            mouseClick(tile(1))
            compare(NavigationLog.moves, ["push 7 1"])
        }

        function test_liveProgressRedrawsOnlyThatCardsProgressRow() {
            const page = makeList(Fixture.receiveModel([2, 2, 2]), true)
            tryCompare(page.list.paged.listView, "count", 3)
            const counts = {}
            const bars = {}
            for (const id of ["1", "2", "3"]) {
                tryVerify(() => item(page, id) !== null)
                const row = item(page, id)
                const card = findChild(row, "recordCardRoot")
                const bar = findChild(row, "progressRow")
                verify(bar.visible)
                bars[id] = bar
                counts[id] = { card: 0, bar: 0, title: 0 }
                card.viewChanged.connect(() => counts[id].card++)
                card.previewSectionChanged.connect(() => counts[id].card++)
                card.deviceNameChanged.connect(() => counts[id].title++)
                bar.detailTextChanged.connect(() => counts[id].bar++)
            }
            Fixture.progress("2", 5242880, 10485760)
            tryCompare(bars["2"], "percentText", "50%")
            compare(bars["2"].detailText, "5.0 MB / 10.0 MB · 1.0 MB/s · 5s remaining")
            compare(counts["2"].bar, 1)
            compare(counts["2"].card, 0)
            compare(counts["2"].title, 0)
            for (const other of ["1", "3"])
                compare(counts[other], { card: 0, bar: 0, title: 0 }, other)
        }

        function test_emptyErrorAndLoadingViews() {
            let page = makeList(Fixture.receiveModel([]), true)
            tryVerify(() => findChild(page, "desktop-receive-empty").visible)
            compare(findChild(page, "emptyStateTitle").text, "No received records yet")
            for (const dark of [false, true]) { Fixture.setDark(dark); shot(page, "received-empty") }
            Fixture.setDark(false)

            page = makeList(Fixture.sendModel([]), false)
            tryVerify(() => findChild(page, "desktop-send-empty").visible)
            compare(findChild(page, "emptyStateTitle").text, "No sent records yet")
            for (const dark of [false, true]) { Fixture.setDark(dark); shot(page, "sent-empty") }
            Fixture.setDark(false)

            page = makeList(Fixture.failingReceiveModel(), true)
            tryVerify(() => findChild(page, "desktop-receive-error").visible)
            compare(findChild(page, "recordListErrorText").text, "Failed to load. Try again.")
            for (const dark of [false, true]) { Fixture.setDark(dark); shot(page, "received-error") }
            Fixture.setDark(false)

            page = makeList(Fixture.loadingReceiveModel(), true)
            const skeleton = findChild(page, "desktop-receive-loading")
            verify(skeleton.visible)
            compare(skeleton.cardCount, 6)
            for (const dark of [false, true]) { Fixture.setDark(dark); shot(page, "received-skeleton") }
        }

        function test_focusedTransferIsBroughtIntoViewOnce() {
            const page = makeList(Fixture.receiveModel(new Array(20).fill(4)), true,
                                  (list) => list.focusTransferId = "5")
            tryCompare(page.list, "highlightedId", "5", 5000)
            verify(page.list.paged.listView.contentY > 0)
            tryCompare(page.list, "highlightedId", "", 5000)
        }

        function test_focusBeyondTheBuiltRowsOrNeverListedIsNotBroughtIntoView() {
            for (const id of ["20", "99"]) {
                const page = makeList(Fixture.receiveModel(new Array(20).fill(4)), true,
                                      (list) => list.focusTransferId = id)
                tryCompare(page.list.paged.listView, "count", 20)
                if (id === "20")
                    tryVerify(() => page.list._focusDone)
                else
                    wait(0)
                compare(page.list._focusDone, id === "20", id)
                compare(page.list.highlightedId, "", id)
                compare(page.list.paged.listView.contentY, page.list.paged.listView.originY, id)
            }
        }

        // A double click on a tail action runs it once; an action that just came or changed in
        // its place (Pause turning into Resume after a tap) runs nothing for a double click's time.
        function test_tailActionsSwallowTheRestOfADoubleClick_data() {
            return [
                { tag: "unchanged", from: "pause", to: "pause", tapFirst: false, runs: 1 },
                { tag: "pause turns into resume", from: "pause", to: "play", tapFirst: true, runs: 0 },
                { tag: "pause comes in place of nothing", from: "", to: "pause", tapFirst: false, runs: 0 },
            ]
        }
        function test_tailActionsSwallowTheRestOfADoubleClick(data) {
            const tail = createTemporaryObject(tailComponent, top, { firstIcon: data.from })
            if (data.tapFirst) {
                mouseClick(findChild(tail, "tailFirstAction"))
                compare(tail.firstTaps, 1, "an action shown from the start takes the first click")
            }
            const before = tail.firstTaps
            tail.firstIcon = data.to
            const first = findChild(tail, "tailFirstAction")
            mouseDoubleClickSequence(first)
            compare(tail.firstTaps, before + data.runs)
            verify(!first.enabled, "an action that ignores presses reads as off")
            tryVerify(() => !findChild(tail, "tailFirstGuard").guarding)
            verify(first.enabled)
            mouseClick(first)
            compare(tail.firstTaps, before + data.runs + 1)
        }

        // "<transfer id>:<objectName>" of the focused item (the nearest named one above it).
        function focusPath() {
            let name = ""
            for (let it = top.Window.window.activeFocusItem; it; it = it.parent) {
                if (name.length === 0 && it.objectName.length > 0)
                    name = it.objectName
                if (it.objectName.indexOf("desktop-receive-item-") === 0)
                    return it.objectName.slice("desktop-receive-item-".length) + ":" + name
            }
            return ":" + name
        }
        // Tab goes through every card in order, finished ones included: each card's rows, then
        // its tail actions, which carry their action's name.
        function test_tabReachesEveryCardInOrder() {
            const page = makeList(Fixture.receiveModel([3, 4]), true)
            tryVerify(() => item(page, 1) !== null && item(page, 2) !== null, 5000)
            tryVerify(() => findChild(item(page, 2), "transfer-file-row-2") !== null, 5000)
            item(page, 1).forceActiveFocus()
            const order = ["1:transfer-file-row-0", "1:transfer-file-row-1", "1:tailFirstAction", "1:tailSecondAction",
                           "2:transfer-file-row-0", "2:transfer-file-row-1", "2:transfer-file-row-2"]
            const seen = []
            for (let i = 0; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                seen.push(focusPath())
            }
            compare(seen, order)
            const names = ["tailFirstAction", "tailSecondAction"].map(n => AccessibilityProbe.describe(findChild(item(page, 1), n)).name)
            compare(names, ["Continue transfer", "Stop transfer"])
            compare(AccessibilityProbe.describe(findChild(item(page, 2), "transfer-file-row-1")).name, "budget-2026.xlsx")
        }

        // An answer pressed with Space keeps the keyboard focus on its card, ringed, once the
        // card has turned and the answer row is gone; Tab goes on through that card. Clicked,
        // it leaves no ring.
        function test_anAnswerKeepsTheKeyboardFocusOnTheCard_data() {
            return [{ tag: "accept by Space", button: "acceptButton", kind: "transferring", space: true },
                    { tag: "reject by Space", button: "rejectButton", kind: "canceled", space: true },
                    { tag: "accept clicked", button: "acceptButton", kind: "transferring", space: false }]
        }
        function test_anAnswerKeepsTheKeyboardFocusOnTheCard(data) {
            Fixture.answersTurnTheRecord()
            const page = makeList(Fixture.receiveModel([1, 4]), true)
            tryVerify(() => item(page, 1) !== null && findChild(item(page, 1), data.button) !== null, 5000)
            const button = findChild(item(page, 1), data.button)
            if (data.space) {
                button.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(button)
            }
            tryVerify(() => findChild(item(page, 1), "recordCard-" + data.kind) !== null, 5000)
            tryVerify(() => findChild(item(page, 1), data.button) === null, 5000)
            if (!data.space) {
                compare(FocusChecks.shownRings(page, []).length, 0)
                return
            }
            compare(focusPath(), "1:recordCardRoot")
            compare(FocusChecks.ringProblem(top.Window.window, page), "")
            shot(page, "received-answered-by-space-" + data.button)
            keyClick(Qt.Key_Tab)
            compare(focusPath(), "1:transfer-file-row-0")
        }

        // A tail action pressed with Space is off for a moment (the rest of a double click runs
        // nothing): the card holds the focus meanwhile, and the action takes it back, ringed.
        function test_aTailActionTakesTheFocusBackOnceOn() {
            const page = makeList(Fixture.receiveModel([2]), true)
            tryVerify(() => item(page, 1) !== null && findChild(item(page, 1), "tailFirstAction") !== null, 5000)
            const pause = findChild(item(page, 1), "tailFirstAction")
            tryVerify(() => pause.enabled, 5000)
            pause.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            verify(!pause.enabled)
            compare(focusPath(), "1:recordCardRoot")
            compare(FocusChecks.ringProblem(top.Window.window, page), "")
            tryVerify(() => pause.enabled, 5000)
            compare(focusPath(), "1:tailFirstAction")
            compare(FocusChecks.ringProblem(top.Window.window, page), "")
        }

        // The cards the list holds now (made for the view and a little beyond), top to bottom.
        function heldCards(view) {
            return Array.from(view.contentItem.children)
                .filter(k => k.visible && k.objectName.indexOf("desktop-receive-item-") === 0)
                .sort((a, b) => a.y - b.y)
        }
        // A list of photo cards with one it holds beyond the view: Tab from above and Shift+Tab
        // from below land on the photo of the first or the last card it holds, brought into view.
        function test_tabIntoAListReachesThePhotosBeyondTheView_data() {
            return [
                { tag: "Tab from above, scrolled down", contentY: 1500, key: Qt.Key_Tab, first: true },
                { tag: "Shift+Tab from below, at the top", contentY: 0, key: Qt.Key_Backtab, first: false },
            ]
        }
        function test_tabIntoAListReachesThePhotosBeyondTheView(data) {
            const page = createTemporaryObject(framedListComponent, top)
            const model = Fixture.photosModel(10)
            page.list.model = model
            model.init()
            const view = page.list.paged.listView
            tryCompare(view, "count", 10)
            view.contentY = data.contentY
            const beyond = () => {
                const cards = heldCards(view)
                if (cards.length === 0)
                    return false
                const end = data.first ? cards[0] : cards[cards.length - 1]
                return data.first ? end.y + end.height <= view.contentY : end.y >= view.contentY + view.height
            }
            tryVerify(beyond, 5000, "the list holds a card beyond the view")
            const cards = heldCards(view)
            const expected = (data.first ? cards[0] : cards[cards.length - 1]).objectName.slice("desktop-receive-item-".length)
            ;(data.first ? page.before : page.after).forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(focusPath(), expected + ":transfer-media-grid-cell-desktop-0")
            compare(FocusChecks.ringProblem(top.Window.window, page), "")
        }

        // Every item of `root` that assistive tools read as a button, in tree order.
        function buttonsIn(root) {
            const found = []
            const walk = it => {
                if (!it.visible)
                    return
                if (AccessibilityProbe.describe(it).role === 0x2B)
                    found.push(it)
                for (let i = 0; i < it.children.length; ++i)
                    walk(it.children[i])
            }
            walk(root)
            return found
        }
        // Every button of every card carries its action's text as its name, in the current
        // language: the tail's icon actions by their action, the answer buttons, rows and tiles
        // by what they show.
        function test_everyButtonOfACardIsNamed_data() {
            const en = {
                receive: { 2: ["Pause transfer", "Stop transfer"], 3: ["Continue transfer", "Stop transfer"],
                           1: ["Reject", "Accept"], 4: [], 6: [], 5: [] },
                send: { 2: ["Pause transfer", "Stop transfer"], 3: ["Continue transfer", "Stop transfer"],
                        1: ["Cancel"], 4: [], 6: [], 5: [] } }
            const de = {
                receive: { 2: ["Empfang pausieren", "Empfang beenden"], 3: ["Empfang fortsetzen", "Empfang beenden"],
                           1: ["Zurückweisen", "Akzeptieren"], 4: [], 6: [], 5: [] },
                send: { 2: ["Übertragung pausieren", "Übertragung beenden"],
                        3: ["Übertragung fortsetzen", "Übertragung beenden"], 1: ["Abbrechen"], 4: [], 6: [], 5: [] } }
            const rows = []
            for (const [tag, texts] of [["en", en], ["de", de]])
                for (const receive of [true, false])
                    for (const [status, kind] of [[2, "running"], [3, "paused"], [4, "finished"], [1, "pending"],
                                                  [6, "failed"], [5, "canceled"]])
                        rows.push({ tag: tag + " " + (receive ? "received " : "sent ") + kind, language: tag,
                                    receive: receive, status: status,
                                    actions: texts[receive ? "receive" : "send"][status] })
            return rows
        }
        function test_everyButtonOfACardIsNamed(data) {
            Locales.select(data.language)
            tryCompare(I18n, "locale", data.language, 10000)
            const model = data.receive ? Fixture.receiveModel([data.status]) : Fixture.sendModel([data.status])
            const page = makeList(model, data.receive)
            const id = data.receive ? 1 : 101
            tryVerify(() => item(page, id) !== null && findChild(item(page, id), "transfer-file-row-0") !== null, 5000)
            const row = item(page, id)
            const buttons = buttonsIn(row)
            verify(buttons.length > 0)
            for (const b of buttons)
                verify(AccessibilityProbe.describe(b).name.length > 0, "a button without a name: " + b)
            const actions = ["rejectButton", "acceptButton", "tailFirstAction", "tailSecondAction"]
                .map(n => findChild(row, n)).filter(b => b !== null && b.visible)
            compare(actions.map(b => AccessibilityProbe.describe(b).name), data.actions)
            for (const b of actions)
                verify(buttons.indexOf(b) >= 0, "announced as a button")
        }

        // Three cards that came one after the other, the newest on top: Tab reads them top to
        // bottom, every tile, row and action of each in turn, and each stop shows the ring.
        function test_tabFollowsTheReadingOrderOfArrivingCards() {
            // Short enough that the oldest card starts below the view.
            const page = makeList(Fixture.receiveModel([4]), true, (list) => list.parent.parent.height = 560)
            tryVerify(() => item(page, 1) !== null, 5000)
            Fixture.arrive(2)
            tryVerify(() => item(page, 2) !== null, 5000)
            Fixture.arrive(3)
            tryVerify(() => item(page, 3) !== null, 5000)
            tryVerify(() => findChild(item(page, 3), "transfer-media-grid-cell-desktop-0") !== null, 5000)
            tryVerify(() => item(page, 3).y < item(page, 2).y && item(page, 2).y < item(page, 1).y, 5000)
            // The cards are stacked as they are read once the list has laid them out.
            const stackedInOrder = () => {
                const kids = Array.from(page.list.paged.listView.contentItem.children).filter(k => k.visible)
                return kids.every((k, i) => i === 0 || kids[i - 1].y <= k.y)
            }
            tryVerify(stackedInOrder, 5000)
            page.list.forceActiveFocus()
            // Card 3 holds a photo and one file, card 2 a photo and three files, card 1 two files.
            const order = ["3:transfer-media-grid-cell-desktop-0", "3:transfer-file-row-0",
                           "2:transfer-media-grid-cell-desktop-0", "2:transfer-file-row-0", "2:transfer-file-row-1",
                           "2:transfer-file-row-2", "1:transfer-file-row-0", "1:transfer-file-row-1"]
            const seen = []
            for (let i = 0; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                seen.push(focusPath())
                compare(FocusChecks.ringProblem(top.Window.window, page), "", order[i])
            }
            compare(seen, order)
            for (const dark of [false, true]) {
                Fixture.setDark(dark)
                shot(page, "received-tabbing")
            }
            Fixture.setDark(false)
            // Enter on a tile opens the detail page on the media.
            for (let i = 0; i < 5; ++i)
                keyClick(Qt.Key_Backtab)
            compare(focusPath(), "2:transfer-media-grid-cell-desktop-0")
            NavigationLog.clear()
            keyClick(Qt.Key_Return)
            compare(NavigationLog.moves, ["push 2 1"])
        }

        function test_cardSpacingComesFromTheNearestScope() {
            const bare = createTemporaryObject(bareCard, top)
            compare([bare.leftInset, bare.topInset, bare.rightInset, bare.bottomInset], [16, 16, 16, 16])
            compare([bare.shadowScale, bare.pressedShadowScale], [0.5, 0.5])
            const page = createTemporaryObject(listComponent, top)
            const inner = createTemporaryObject(bareCard, page.spacing)
            compare([inner.leftInset, inner.topInset, inner.rightInset, inner.bottomInset], [16, 8, 16, 8])
            compare([inner.shadowScale, inner.pressedShadowScale], [0.38, 0.2])
            // Moved out of the scope, it takes the defaults again.
            inner.parent = top
            compare(inner.topInset, 16)
        }

        function lone(receive, status, progress) {
            const scene = createTemporaryObject(loneCard, top)
            scene.card.receive = receive
            scene.card.status = status
            if (progress)
                scene.card.progress = progress
            waitForRendering(scene)
            return scene
        }
        function shotBoth(target, name) {
            for (const dark of [false, true]) {
                Fixture.setDark(dark)
                shot(target, name)
            }
            Fixture.setDark(false)
        }

        // The sender's name draws only inside its text, and its direction controls change
        // nothing on the card.
        function test_hostileDeviceName() {
            const scene = lone(true, 1)
            const look = (name) => {
                scene.card.deviceName = name
                return PeerTextChecks.settledImage(cards, scene)
            }
            const plain = look("a")
            const marked = look(PeerTextChecks.stackedMarks)
            const box = PeerTextChecks.boxIn(scene, findChild(scene.card, "cardDeviceName"))
            compare(PeerTextChecks.changedOutside(plain, marked, box), 0)
            verify(look(PeerTextChecks.override).equals(look(PeerTextChecks.overrideShown)))
        }

        // Reject in the neutral secondary fill, Accept in the primary colour; both 12-pixel
        // corners, 12 pixels above and below, the label in the body style at normal weight.
        function test_answerRowButtons() {
            const scene = lone(true, 1)
            const reject = findChild(scene.card, "rejectButton")
            const accept = findChild(scene.card, "acceptButton")
            verify(reject && accept)
            compare(reject.background.color, AppTheme.colorScheme.container)
            compare(reject.foreground, AppTheme.colorScheme.onContainer)
            compare(reject.background.border.width, 0)
            compare(accept.background.color, AppTheme.semanticColors.primary)
            compare(accept.foreground, AppTheme.semanticColors.onPrimary)
            for (const button of [reject, accept]) {
                compare(button.background.radius, 12)
                compare([button.topPadding, button.bottomPadding], [12, 12])
                const label = findChild(button, "buttonLabel")
                compare(label.font.pixelSize, 14)
                compare(label.font.weight, Font.Normal)
                verify(button.height >= 44)
            }
            compare(reject.width, accept.width)
            compare(accept.x - reject.x - reject.width, 12)
            verify(reject.x < accept.x, "Reject on the left")
            // The hover tint comes in over 200 ms.
            const tint = findChild(reject, "buttonTint")
            compare(tint.opacity, 0)
            mouseMove(reject, reject.width / 2, reject.height / 2)
            verify(tint.opacity < 1, "the tint fades in")
            tryCompare(tint, "opacity", 1)
            mouseMove(scene, 1, 1)
            tryCompare(tint, "opacity", 0)
            shotBoth(scene, "answer-row")
        }

        // The gap after the preview section is kept when the section shows nothing.
        function test_gapAfterAnEmptyPreviewSection_data() {
            return [
                { tag: "received completed", receive: true, status: 4, gap: 12 },
                { tag: "sent completed", receive: false, status: 4, gap: 8 },
                { tag: "received transferring", receive: true, status: 2, gap: 8 },
                { tag: "sent pending", receive: false, status: 1, gap: 8 },
            ]
        }
        function test_gapAfterAnEmptyPreviewSection(data) {
            const scene = lone(data.receive, data.status)
            const gap = findChild(scene.card, "previewGap")
            verify(gap)
            compare(gap.height, data.gap)
            if (data.status === 4)
                shotBoth(scene, (data.receive ? "received" : "sent") + "-completed-without-preview")
        }

        // Tail icon actions: a round hover tint that fades over 200 ms.
        function test_tailIconsHaveARoundFadingTint() {
            const scene = lone(false, 2, { transferredSize: 40, totalSize: 100 })
            const action = findChild(scene.card, "tailFirstAction")
            verify(action)
            const tint = findChild(action, "iconButtonTint")
            tryVerify(() => action.enabled, 5000, "an action that just came takes presses a moment later")
            mouseMove(action, action.width / 2 - 1, action.height / 2)
            mouseMove(action, action.width / 2, action.height / 2)
            verify(action.hovered)
            verify(tint.opacity < 1, "the tint fades in")
            tryCompare(tint, "opacity", 1)
            waitForRendering(scene)
            const image = grabImage(scene)
            const at = action.mapToItem(scene, 0, 0)
            const corner = image.pixel(at.x + 1, at.y + 1)
            const edge = image.pixel(at.x + 22, at.y + 2)
            const rest = image.pixel(at.x - 6, at.y + 22)
            compare(String(corner), String(rest), "the corner of the square stays untinted")
            verify(String(edge) !== String(rest), "the round tint reaches the middle of the edge")
            shotBoth(scene, "tail-icon-hovered")
        }

        // Every digit of the percentage takes the same width.
        function test_percentageUsesTabularFigures() {
            const bar = createTemporaryObject(progressComponent, top)
            const percent = findChild(bar, "progressPercent")
            const widths = []
            for (const done of [11, 88, 44]) {
                bar.progress = { transferredSize: done, totalSize: 100 }
                compare(percent.text, done + "%")
                waitForRendering(bar)
                widths.push(percent.width)
            }
            compare(widths[1], widths[0])
            compare(widths[2], widths[0])
        }
    }
}
