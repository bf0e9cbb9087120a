import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Frame
import Pelu.Transfer
import PeluFrameTest
import "../../support/peer_text_checks.js" as PeerTextChecks

// The incoming prompt card and badge in the shell, and the received clipboard layer, over fake
// cores. With PELU_SCREENSHOT_DIR set, each scene is also saved as a PNG there.
Item {
    id: root
    width: 900
    height: 640

    Component {
        id: shellComponent
        DesktopShell {
            anchors.fill: parent
        }
    }
    // Counts the presses that reach the page beneath the prompt.
    Component {
        id: probeComponent
        MouseArea {
            property int presses: 0
            z: 1000
            onPressed: presses++
        }
    }
    // The shell inside the received clipboard layer, as the window's wrapper puts it.
    Component {
        id: shellInLayerComponent
        ClipboardReceiveDialogLayer {
            property alias shell: layeredShell
            anchors.fill: parent
            layerState: ClipboardFixture.layerState
            DesktopShell {
                id: layeredShell
                anchors.fill: parent
                promptState: PromptFixture.prompts
            }
        }
    }
    Component {
        id: itemAddedSpy
        SignalSpy { signalName: "itemAdded" }
    }

    Component {
        id: layerComponent
        ClipboardReceiveDialogLayer {
            anchors.fill: parent
            Rectangle {
                anchors.fill: parent
                color: AppTheme.semanticColors.background
            }
        }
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

    FrameCounter {
        id: frames
        window: root.Window.window
    }

    TestCase {
        id: promptsCase
        name: "Prompts"
        when: windowShown

        function save(name) {
            if (screenshotDir.length > 0)
                grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }
        function setMode(mode) {
            AppTheme.mode = mode
            ThemeBlend.finish()
            AppTheme.applyPalette(root.Window.window)
        }
        function cleanup() {
            setMode(AppTheme.Light)
        }

        function test_promptWithTwoPending_data() {
            return [ { tag: "light", mode: AppTheme.Light }, { tag: "dark", mode: AppTheme.Dark } ]
        }
        function test_promptWithTwoPending(data) {
            setMode(data.mode)
            PromptFixture.reset("Office <b>PC</b>")
            const shell = createTemporaryObject(shellComponent, root, { promptState: PromptFixture.prompts })
            verify(shell)
            PromptFixture.arrive(1)
            PromptFixture.arrive(2)
            PromptFixture.arrive(3)
            tryCompare(PromptFixture.prompts, "pendingCount", 2)
            const card = findChildByName(shell.promptLayer, "incomingPromptCard")
            verify(card)
            compare(card.width, 380)
            const cardPos = card.mapToItem(shell, 0, 0)
            compare(cardPos.x, shell.width - 20 - 380)
            compare(cardPos.y, 14)
            verify(cardPos.y + card.height <= 142, "the badge lies below the card")
            // The peer's name is plain text.
            const sender = findChildByName(card, "promptSender")
            compare(sender.text, "\u2068Office <b>PC</b>\u2069")
            compare(sender.textFormat, Text.PlainText)
            compare(findChildByName(card, "promptSummary").text, "6 items · 1.5 KB")
            const badge = findChildByName(shell.promptLayer, "pendingBadge")
            verify(badge.visible)
            compare(findChildByName(badge, "pendingBadgeText").text, "2 pending")
            const badgePos = badge.mapToItem(shell, 0, 0)
            compare(badgePos.x + badge.width, shell.width - 24)
            compare(badgePos.y, 142)
            save("prompt-2-pending-" + data.tag)

            // A double click sends one answer; both buttons wait for it.
            const accept = findChildByName(card, "promptAccept")
            const reject = findChildByName(card, "promptReject")
            compare(accept.Accessible.name, "Accept")
            compare(reject.Accessible.name, "Reject")
            mouseClick(accept)
            mouseClick(accept)
            mouseClick(reject)
            compare(PromptFixture.acceptCalls, 1)
            verify(!accept.enabled)
            verify(!reject.enabled)
            PromptFixture.releaseAnswers()
            tryCompare(PromptFixture.prompts, "pendingCount", 1)
            tryCompare(PromptFixture.prompts, "transferId", "2")
        }

        // Neither the card nor the badge is made before there is something to show; the card
        // stays once made (hidden), the badge goes with the last waiting prompt.
        function test_cardAndBadgeMadeWhenFirstNeeded() {
            PromptFixture.reset("Laptop")
            const shell = createTemporaryObject(shellComponent, root, { promptState: PromptFixture.prompts })
            compare(findChildByName(shell.promptLayer, "incomingPromptCard"), null)
            compare(findChildByName(shell.promptLayer, "pendingBadge"), null)
            PromptFixture.arrive(5)
            PromptFixture.arrive(6)
            tryCompare(PromptFixture.prompts, "pendingCount", 1)
            const card = findChildByName(shell.promptLayer, "incomingPromptCard")
            verify(card && card.visible)
            verify(findChildByName(shell.promptLayer, "pendingBadge").visible)
            mouseClick(findChildByName(card, "promptClose"))
            tryCompare(PromptFixture.prompts, "pendingCount", 0)
            tryVerify(() => findChildByName(shell.promptLayer, "pendingBadge") === null)
            tryCompare(PromptFixture.prompts, "showing", true)
            tryCompare(findChildByName(shell.promptLayer, "promptPressGuard"), "guarding", false)
            mouseClick(findChildByName(card, "promptClose"))
            tryCompare(PromptFixture.prompts, "showing", false)
            compare(findChildByName(shell.promptLayer, "incomingPromptCard"), card)
            verify(!card.visible)
        }

        // The sender's name, the first thing the user reads, draws only inside its own line (not
        // over the title above it), and its direction controls and invisible characters change
        // nothing on the card.
        function test_hostileSenderName() {
            let shell = null
            const show = (name) => {
                if (shell) {
                    shell.destroy()
                    wait(0)
                }
                PromptFixture.reset(name)
                shell = createTemporaryObject(shellComponent, root, { promptState: PromptFixture.prompts })
                PromptFixture.arrive(1)
                tryCompare(PromptFixture.prompts, "showing", true)
                const sender = findChildByName(findChildByName(shell.promptLayer, "incomingPromptCard"), "promptSender")
                tryVerify(() => sender.text.indexOf(name.slice(0, 1)) >= 0)
                return { image: PeerTextChecks.settledImage(promptsCase, shell), box: PeerTextChecks.boxIn(shell, sender) }
            }
            const plain = show("a")
            const marked = show(PeerTextChecks.stackedMarks)
            compare(PeerTextChecks.changedOutside(plain.image, marked.image, marked.box), 0)
            verify(show(PeerTextChecks.hiddenInName).image.equals(show(PeerTextChecks.overrideShown).image))
        }

        function test_unknownSenderAndClose() {
            PromptFixture.reset("")
            const shell = createTemporaryObject(shellComponent, root, { promptState: PromptFixture.prompts })
            PromptFixture.arrive(4)
            tryCompare(PromptFixture.prompts, "showing", true)
            const card = findChildByName(shell.promptLayer, "incomingPromptCard")
            compare(findChildByName(card, "promptSender").text, "\u2068Unknown device\u2069")
            compare(findChildByName(shell.promptLayer, "pendingBadge"), null)
            mouseClick(findChildByName(card, "promptClose"))
            tryCompare(PromptFixture.prompts, "showing", false)
            compare(PromptFixture.acceptCalls, 0)
        }

        // The rest of a double click on the prompt reaches neither the page beneath nor the
        // next prompt; once a double click's time has passed, the page takes presses again.
        function test_doubleClickReachesNothingBeneath_data() {
            return [
                { tag: "accept", button: "promptAccept", answers: 1 },
                { tag: "reject", button: "promptReject", answers: 1 },
                { tag: "close", button: "promptClose", answers: 0 },
            ]
        }
        function test_doubleClickReachesNothingBeneath(data) {
            PromptFixture.reset("Office PC")
            PromptFixture.releaseAnswers()
            const shell = createTemporaryObject(shellComponent, root, { promptState: PromptFixture.prompts })
            PromptFixture.arrive(1)
            tryCompare(PromptFixture.prompts, "showing", true)
            const card = findChildByName(shell.promptLayer, "incomingPromptCard")
            const page = findChildByName(shell, "pageArea")
            const place = card.mapToItem(page, 0, 0)
            const probe = createTemporaryObject(probeComponent, page,
                                                { x: place.x, y: place.y, width: card.width, height: card.height })
            const button = findChildByName(card, data.button)
            const at = button.mapToItem(root, button.width / 2, button.height / 2)

            mouseClick(root, at.x, at.y)
            tryCompare(PromptFixture.prompts, "showing", false)
            mouseDoubleClickSequence(root, at.x, at.y)
            mouseClick(root, at.x, at.y)
            compare(probe.presses, 0)
            compare(PromptFixture.answerCalls, data.answers)

            const guard = findChildByName(shell.promptLayer, "promptPressGuard")
            tryCompare(guard, "guarding", false)
            mouseClick(root, at.x, at.y)
            compare(probe.presses, 1)
        }

        function test_nextPromptIgnoresTheRestOfTheDoubleClick() {
            PromptFixture.reset("Office PC")
            PromptFixture.releaseAnswers()
            const shell = createTemporaryObject(shellComponent, root, { promptState: PromptFixture.prompts })
            PromptFixture.arrive(1)
            PromptFixture.arrive(2)
            tryCompare(PromptFixture.prompts, "pendingCount", 1)
            const card = findChildByName(shell.promptLayer, "incomingPromptCard")
            const accept = findChildByName(card, "promptAccept")
            mouseClick(accept)
            tryCompare(PromptFixture.prompts, "transferId", "2")
            mouseClick(accept)
            compare(PromptFixture.acceptCalls, 1)
            tryCompare(findChildByName(shell.promptLayer, "promptPressGuard"), "guarding", false)
            mouseClick(accept)
            tryCompare(PromptFixture, "acceptCalls", 2)
        }

        // A press on the card's surface, or on its buttons while an answer runs, stays on the card.
        function test_cardSurfaceTakesPresses() {
            PromptFixture.reset("Office PC")
            const shell = createTemporaryObject(shellComponent, root, { promptState: PromptFixture.prompts })
            PromptFixture.arrive(1)
            tryCompare(PromptFixture.prompts, "showing", true)
            const card = findChildByName(shell.promptLayer, "incomingPromptCard")
            const page = findChildByName(shell, "pageArea")
            const place = card.mapToItem(page, 0, 0)
            const probe = createTemporaryObject(probeComponent, page,
                                                { x: place.x, y: place.y, width: card.width, height: card.height })
            mouseClick(card, 4, card.height / 2)
            const accept = findChildByName(card, "promptAccept")
            mouseClick(accept)
            verify(!accept.enabled)
            mouseClick(accept)
            compare(probe.presses, 0)
            compare(PromptFixture.acceptCalls, 1)
            PromptFixture.releaseAnswers()
            tryCompare(PromptFixture.prompts, "showing", false)
        }

        // A prompt shown with a received clipboard text lies over the dialog's scrim: the first
        // click on Accept answers the prompt and leaves the dialog open.
        function test_promptOverTheClipboardDialogTakesTheFirstClick() {
            PromptFixture.reset("Office PC")
            PromptFixture.releaseAnswers()
            ClipboardFixture.reset()
            const layer = createTemporaryObject(shellInLayerComponent, root)
            ClipboardFixture.arrive("Office PC", "sent with the files")
            PromptFixture.arrive(1)
            tryCompare(PromptFixture.prompts, "showing", true)
            const overlay = findChildByName(layer, "clipboardReceiveOverlay")
            tryCompare(overlay, "visible", true)
            const card = findChildByName(layer.shell.promptLayer, "incomingPromptCard")
            save("prompt-over-clipboard-dialog")
            mouseClick(findChildByName(card, "promptAccept"))
            tryCompare(PromptFixture, "acceptCalls", 1)
            tryCompare(PromptFixture.prompts, "showing", false)
            verify(overlay.visible, "the click reached the scrim")
            compare(ClipboardFixture.reports, ["clipboard_sync:"])
        }

        // A prompt waiting for its answer, with more behind it, draws no frame once shown; nor
        // with the received clipboard text's dialog beneath it.
        function test_noFrameAtRest_data() {
            return [ { tag: "prompt and two pending" }, { tag: "over the clipboard dialog", dialog: true } ]
        }
        function test_noFrameAtRest(data) {
            PromptFixture.reset("Office PC")
            ClipboardFixture.reset()
            const layer = createTemporaryObject(shellInLayerComponent, root)
            if (data.dialog)
                ClipboardFixture.arrive("Office PC", "sent with the files")
            PromptFixture.arrive(1)
            PromptFixture.arrive(2)
            PromptFixture.arrive(3)
            tryCompare(PromptFixture.prompts, "pendingCount", 2)
            tryCompare(findChildByName(layer, "clipboardReceiveOverlay"), "visible", data.dialog === true)
            // Once the dialog has settled (it takes presses again then).
            tryCompare(layer, "settling", false)
            waitForRendering(layer)
            compare(frames.framesAtRest(), 0, "frames drawn at rest (-1: the page never went quiet)")
        }

        // Texts that arrive in a row (a backlog of the core's events) make one dialog, of the
        // newest; each arrival is reported.
        function test_receivedClipboardTextsInARowMakeOneDialog() {
            ClipboardFixture.reset()
            const layer = createTemporaryObject(layerComponent, root, { layerState: ClipboardFixture.layerState })
            const dialogs = findChildByName(layer, "clipboardReceiveDialogs")
            const spy = createTemporaryObject(itemAddedSpy, root, { target: dialogs })
            const filler = "x".repeat(100 * 1024)
            for (let i = 1; i <= 30; ++i)
                ClipboardFixture.arrive("Pixel", "text " + i + " " + filler)
            tryCompare(findChildByName(layer, "clipboardReceiveOverlay"), "visible", true)
            tryCompare(ClipboardFixture.reports, "length", 30)
            waitForRendering(layer)
            tryCompare(layer, "settling", false)
            compare(spy.count, 1, "dialogs made")
            // Its first 20,000 characters, and Copy takes it whole.
            const shown = findChildByName(layer, "clipboardText").text
            compare(shown, ("text 30 " + filler).slice(0, 20000) + "\u2026")
            mouseClick(findChildByName(layer, "dialogConfirmButton"))
            tryCompare(ClipboardFixture, "content", "text 30 " + filler)
        }

        function test_receivedClipboard_data() {
            return [ { tag: "light", mode: AppTheme.Light }, { tag: "dark", mode: AppTheme.Dark } ]
        }
        function test_receivedClipboard(data) {
            setMode(data.mode)
            ClipboardFixture.reset()
            const layer = createTemporaryObject(layerComponent, root, { layerState: ClipboardFixture.layerState })
            verify(layer)
            const overlay = findChildByName(layer, "clipboardReceiveOverlay")
            verify(!overlay.visible)
            ClipboardFixture.arrive("Pixel <i>9</i>", "<b>not bold</b>\nsecond line")
            tryCompare(overlay, "visible", true)
            const dialog = findChildByName(layer, "clipboardReceiveDialog")
            compare(findChildByName(dialog, "clipboardDialogTitle").text, "Clipboard text from \u2068Pixel <i>9</i>\u2069")
            compare(findChildByName(dialog, "clipboardDialogTitle").textFormat, Text.PlainText)
            compare(findChildByName(dialog, "clipboardText").text, "<b>not bold</b>\nsecond line")
            save("received-clipboard-" + data.tag)

            // Escape dismisses.
            keyClick(Qt.Key_Escape)
            tryCompare(overlay, "visible", false)
            compare(ClipboardFixture.reports, ["clipboard_sync:", "clipboard_action:dismiss"])

            // A tap on the scrim dismisses; a tap on the dialog does not.
            ClipboardFixture.arrive("Pixel", "again")
            tryCompare(overlay, "visible", true)
            const shown = findChildByName(layer, "clipboardReceiveDialog")
            tryCompare(layer, "settling", false)
            mouseClick(shown, 30, shown.height / 2)
            verify(overlay.visible)
            mouseClick(layer, 5, 5)
            tryCompare(overlay, "visible", false)

            // Copy: on the clipboard, closed.
            ClipboardFixture.arrive("Pixel", "copied text")
            tryCompare(overlay, "visible", true)
            tryCompare(layer, "settling", false)
            mouseClick(findChildByName(layer, "dialogConfirmButton"))
            tryCompare(ClipboardFixture, "content", "copied text")
            tryCompare(overlay, "visible", false)
            compare(ClipboardFixture.reports[ClipboardFixture.reports.length - 1], "clipboard_action:copy")
        }

        // A double click on the page as a text arrives: its second click, beside the dialog or on
        // a button, reaches nothing; Escape closes the dialog at once. Once the dialog has settled,
        // the same click does what it says.
        function test_receivedClipboardOutlastsADoubleClick_data() {
            return [
                { tag: "beside it", report: "clipboard_action:dismiss" },
                { tag: "on Close", button: "dialogCancelButton", report: "clipboard_action:dismiss" },
                { tag: "on the cross", button: "clipboardDialogClose", report: "clipboard_action:dismiss" },
                { tag: "on Copy", button: "dialogConfirmButton", report: "clipboard_action:copy" },
                { tag: "Escape", escape: true },
            ]
        }
        function test_receivedClipboardOutlastsADoubleClick(data) {
            ClipboardFixture.reset()
            const layer = createTemporaryObject(layerComponent, root, { layerState: ClipboardFixture.layerState })
            const probe = createTemporaryObject(probeComponent, layer.contentParent)
            probe.anchors.fill = layer.contentParent
            const overlay = findChildByName(layer, "clipboardReceiveOverlay")
            // Where the button lies once a text is shown and laid out.
            const spot = () => {
                if (!data.button)
                    return Qt.point(5, 5)
                const button = findChildByName(layer, data.button)
                return button ? button.mapToItem(root, button.width / 2, button.height / 2) : Qt.point(-1, -1)
            }
            ClipboardFixture.arrive("Pixel", "first")
            tryCompare(overlay, "visible", true)
            waitForRendering(layer)
            const at = spot()
            keyClick(Qt.Key_Escape)
            tryCompare(overlay, "visible", false)
            const reports = ClipboardFixture.reports.length

            mouseClick(root, at.x, at.y)
            compare(probe.presses, 1)
            ClipboardFixture.arrive("Pixel", "second")
            tryCompare(overlay, "visible", true)
            tryVerify(() => spot().x === at.x && spot().y === at.y, 5000, "the dialog is laid out as before")
            verify(layer.settling)
            if (data.escape) {
                keyClick(Qt.Key_Escape)
                compare(overlay.visible, false, "Escape closed it at once")
                compare(ClipboardFixture.reports.slice(reports), ["clipboard_sync:", "clipboard_action:dismiss"])
                return
            }
            mouseClick(root, at.x, at.y)
            verify(overlay.visible, "the rest of the double click closed the dialog")
            compare(probe.presses, 1, "presses that reached the page")
            compare(ClipboardFixture.reports.slice(reports), ["clipboard_sync:"])
            compare(ClipboardFixture.content, "")

            tryCompare(layer, "settling", false)
            mouseClick(root, at.x, at.y)
            tryCompare(overlay, "visible", false)
            compare(ClipboardFixture.reports.slice(reports), ["clipboard_sync:", data.report])
            tryCompare(ClipboardFixture, "content", data.report === "clipboard_action:copy" ? "second" : "")
            compare(probe.presses, 1)
        }

        // A newer text over a shown dialog takes its place and the next click at once, as the
        // pointer is on the dialog already: a flood of texts never keeps it from its buttons.
        function test_newerTextOverAShownDialogTakesTheNextClick() {
            ClipboardFixture.reset()
            const layer = createTemporaryObject(layerComponent, root, { layerState: ClipboardFixture.layerState })
            const overlay = findChildByName(layer, "clipboardReceiveOverlay")
            ClipboardFixture.arrive("Pixel", "first")
            tryCompare(overlay, "visible", true)
            tryCompare(layer, "settling", false)
            ClipboardFixture.arrive("Pixel", "second")
            tryVerify(() => {
                const text = findChildByName(layer, "clipboardText")
                return text !== null && text.text === "second"
            })
            verify(!layer.settling)
            mouseClick(findChildByName(layer, "dialogCancelButton"))
            compare(overlay.visible, false)
        }
    }
}
