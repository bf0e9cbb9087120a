import QtQuick
import QtTest
import Pelu.Controls
import Pelu.I18n
import PeluControlsTest

Item {
    id: root
    width: 900
    height: 700

    // Counts the presses that reach the page beneath the dialog.
    MouseArea {
        id: page
        property int presses: 0
        anchors.fill: parent
        onPressed: presses++
    }

    Component {
        id: clipboardComponent
        ClipboardTextDialog {
            title: "Clipboard text"
            closeLabel: "Close"
            copyLabel: "Copy"
        }
    }

    TestCase {
        name: "Dialogs"
        when: windowShown

        property var result: undefined

        // A closed dialog's place takes no press for a double click's time: each test starts
        // once that has passed.
        function init() {
            tryVerify(() => findChild(root.Window.window.contentItem, "dialogPressGuard") === null)
        }

        function openConfirm() {
            result = undefined
            return Dialogs.showAppDangerConfirmDialog(root, "Remove device",
                                                      "Remove this device?", "Delete", "Cancel",
                                                      function(confirmed) { result = confirmed })
        }

        // Open and taking presses: a dialog ignores them for a double click's time after it opened.
        function settled(popup) {
            tryCompare(popup, "opened", true)
            tryCompare(popup, "settling", false)
            return popup
        }

        function test_confirmGivesTrue() {
            const popup = settled(openConfirm())
            mouseClick(findChild(popup.contentItem, "dialogConfirmButton"))
            tryCompare(this, "result", true)
        }

        // The rest of the double click that opened the dialog, on it or beside it, neither closes
        // it nor presses its buttons; a double click's time later, presses do as they always do.
        function test_pressesRightAfterOpeningAreIgnored_data() {
            return [
                { tag: "beside it", result: false },
                { tag: "on cancel", button: "dialogCancelButton", result: false },
                { tag: "on confirm", button: "dialogConfirmButton", result: true },
            ]
        }
        function test_pressesRightAfterOpeningAreIgnored(data) {
            page.presses = 0
            const popup = openConfirm()
            tryCompare(popup, "opened", true)
            // Once laid out (the buttons find their rows as the dialog takes its width).
            waitForRendering(popup.contentItem)
            const at = () => {
                if (!data.button)
                    return Qt.point(5, 5)
                const button = findChild(popup.contentItem, data.button)
                return button.mapToItem(root, button.width / 2, button.height / 2)
            }
            verify(popup.settling)
            mouseClick(root, at().x, at().y)
            verify(popup.opened)
            compare(result, undefined)
            compare(page.presses, 0)
            tryCompare(popup, "settling", false)
            mouseClick(root, at().x, at().y)
            tryCompare(this, "result", data.result)
        }

        // The stop confirmations of record cards ask for a text button as their first button.
        function test_cancelButtonTakesTheKindAskedFor_data() {
            return [{ tag: "default", kind: undefined, variant: "outlined", border: 1 },
                    { tag: "text", kind: "text", variant: "text", border: 0 }]
        }
        function test_cancelButtonTakesTheKindAskedFor(data) {
            const popup = Dialogs.showAppDangerConfirmDialog(root, "Stop transfer?", "Stop the current transfer?",
                                                             "Stop transfer", "Continue transfer", null, data.kind)
            tryCompare(popup, "opened", true)
            const cancel = findChild(popup.contentItem, "dialogCancelButton")
            compare(cancel.variant, data.variant)
            compare(cancel.background.border.width, data.border)
            compare(cancel.foreground, data.kind === "text" ? AppTheme.semanticColors.primary
                                                            : AppTheme.semanticColors.textPrimary)
            if (screenshotDir.length > 0 && data.kind === "text") {
                for (const mode of [AppTheme.Light, AppTheme.Dark]) {
                    AppTheme.mode = mode
                    wait(AppTheme.changeDuration + 100)
                    waitForRendering(root)
                    grabImage(root).save(screenshotDir + "/stop-confirm-" + (AppTheme.dark ? "dark" : "light") + ".png")
                }
                AppTheme.mode = AppTheme.Light
            }
            popup.close()
        }

        // Escape closes it at once, also while it ignores presses.
        function test_cancelEscapeAndOutsideGiveFalse() {
            let popup = settled(openConfirm())
            mouseClick(findChild(popup.contentItem, "dialogCancelButton"))
            tryCompare(this, "result", false)

            popup = openConfirm()
            tryCompare(popup, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(this, "result", false)

            popup = settled(openConfirm())
            mouseClick(root, 5, 5)
            tryCompare(this, "result", false)
        }

        function test_confirmationStaysAtMost400Wide() {
            const popup = Dialogs.showAppDangerConfirmDialog(root, "Remove device",
                "A very long device name ".repeat(20), "Delete", "Cancel", null)
            tryCompare(popup, "opened", true)
            compare(popup.width, 400)
            popup.close()
        }

        // The rest of a double click on a button reaches nothing beneath the closed dialog;
        // a double click's time later the page takes presses again.
        function test_doubleClickOnAButtonReachesNothingBeneath_data() {
            return [
                { tag: "confirm", button: "dialogConfirmButton", result: true },
                { tag: "cancel", button: "dialogCancelButton", result: false },
            ]
        }
        function test_doubleClickOnAButtonReachesNothingBeneath(data) {
            page.presses = 0
            const popup = settled(openConfirm())
            const button = findChild(popup.contentItem, data.button)
            const at = button.mapToItem(root, button.width / 2, button.height / 2)
            mouseClick(root, at.x, at.y)
            tryCompare(this, "result", data.result)
            mouseDoubleClickSequence(root, at.x, at.y)
            compare(page.presses, 0)
            tryVerify(() => findChild(root.Window.window.contentItem, "dialogPressGuard") === null)
            mouseClick(root, at.x, at.y)
            compare(page.presses, 1)
        }

        // Both labels show whole: side by side when they fit, else one above the other with
        // confirm on top, and the dialog wider than 400 only for a label too long for that.
        function test_buttonLabelsShowWhole_data() {
            return [
                { tag: "short", cancel: "Cancel", confirm: "Delete", stacked: false, wider: false },
                { tag: "English stop", cancel: "Continue transfer", confirm: "Stop transfer", wider: false },
                { tag: "German stop", cancel: "Übertragung fortsetzen", confirm: "Übertragung beenden",
                  stacked: true, wider: false },
                { tag: "longer than the dialog", cancel: "Cancel",
                  confirm: "Stop this transfer and throw away everything it has received so far",
                  stacked: true, wider: true },
            ]
        }
        function test_buttonLabelsShowWhole(data) {
            const popup = Dialogs.showAppDangerConfirmDialog(root, "Stop transfer?", "Stop the current transfer?",
                                                             data.confirm, data.cancel, null)
            tryCompare(popup, "opened", true)
            const cancel = findChild(popup.contentItem, "dialogCancelButton")
            const confirm = findChild(popup.contentItem, "dialogConfirmButton")
            for (const button of [cancel, confirm]) {
                const label = findChild(button, "buttonLabel")
                verify(!label.truncated, button.text)
                verify(label.width >= label.implicitWidth, button.text)
            }
            if (data.stacked !== undefined) {
                compare(confirm.y < cancel.y, data.stacked, "stacked")
                compare(cancel.y === confirm.y, !data.stacked, "side by side")
            }
            if (confirm.y !== cancel.y) {
                verify(confirm.y + confirm.height <= cancel.y)
                compare(confirm.width, cancel.width)
                compare(confirm.x, cancel.x)
            }
            if (data.wider) {
                verify(popup.width > 400)
                verify(popup.width <= root.width - 2 * AppTheme.spacings.lg)
            } else {
                compare(popup.width, 400)
            }
            const actionsBottom = cancel.mapToItem(popup.contentItem, 0, cancel.height).y
            verify(actionsBottom <= popup.contentItem.height, "the buttons lie inside the dialog")
            popup.close()
        }

        // The stop confirmations of the record cards in every language, light and dark (saved
        // as pictures with PELU_SCREENSHOT_DIR): both labels whole.
        function test_stopConfirmationLabelsInEachLanguage_data() {
            const rows = []
            for (const tag of ["en", "de", "es", "fr", "ja", "ko", "pt-BR", "zh-Hans", "zh-Hant"])
                rows.push({ tag: tag + "-light", locale: tag, dark: false })
            for (const tag of ["en", "de"])
                rows.push({ tag: tag + "-dark", locale: tag, dark: true })
            return rows
        }
        function test_stopConfirmationLabelsInEachLanguage(data) {
            LocaleSwitch.select(data.locale)
            tryCompare(I18n, "locale", data.locale)
            AppTheme.mode = data.dark ? AppTheme.Dark : AppTheme.Light
            ThemeBlend.finish()
            AppTheme.applyPalette(root.Window.window)
            const texts = [
                [I18n.records.receive.stopConfirmTitle, I18n.records.receive.stopConfirmContent,
                 I18n.records.receive.stopTransfer, I18n.records.receive.continueTransfer],
                [I18n.records.confirmStopTransferTitle, I18n.records.receive.stopConfirmContentPaused,
                 I18n.records.stopTransfer, I18n.records.continueTransfer],
            ]
            for (let i = 0; i < texts.length; ++i) {
                const popup = Dialogs.showAppDangerConfirmDialog(root, texts[i][0], texts[i][1], texts[i][2],
                                                                 texts[i][3], null)
                tryCompare(popup, "opened", true)
                for (const name of ["dialogCancelButton", "dialogConfirmButton"]) {
                    const button = findChild(popup.contentItem, name)
                    verify(!findChild(button, "buttonLabel").truncated, data.tag + ": " + button.text)
                }
                if (screenshotDir.length > 0) {
                    waitForRendering(popup.contentItem)
                    grabImage(root.Window.window.contentItem).save(
                        screenshotDir + "/stop-dialog-" + (i === 0 ? "receive-" : "send-") + data.tag + ".png")
                }
                popup.close()
            }
            LocaleSwitch.select("en")
            tryCompare(I18n, "locale", "en")
            AppTheme.mode = AppTheme.Light
            AppTheme.applyPalette(root.Window.window)
        }

        // The dialog is 440 wide; a longer title widens it up to 600 (only a title longer still
        // is cut), never beyond the room it is given.
        function test_clipboardDialogWidensForItsTitle_data() {
            return [
                { tag: "short title", title: "Clipboard text", room: Infinity, width: 440, cut: false },
                { tag: "german title with a device name", title: "Zwischenablagetext von pelu-alpha-laptop",
                  room: Infinity, wider: true, cut: false },
                { tag: "title longer than the widest dialog", title: "Zwischenablagetext von " + "pelu-".repeat(30),
                  room: Infinity, width: 600, cut: true },
                { tag: "little room", title: "Zwischenablagetext von pelu-alpha-laptop", room: 380, width: 380,
                  cut: true },
            ]
        }
        function test_clipboardDialogWidensForItsTitle(data) {
            const clipboard = createTemporaryObject(clipboardComponent, root, { title: data.title, room: data.room })
            const title = findChild(clipboard, "clipboardDialogTitle")
            waitForRendering(clipboard)
            if (data.wider)
                verify(clipboard.width > 440 && clipboard.width < 600, "width " + clipboard.width)
            else
                compare(clipboard.width, data.width)
            compare(title.truncated, data.cut)
        }

        function test_clipboardTextBoxHeights() {
            const clipboard = createTemporaryObject(clipboardComponent, root)
            const box = findChild(clipboard, "clipboardTextBox")
            clipboard.text = "one line"
            compare(box.height, 72)
            clipboard.text = Array(100).fill("line").join("\n")
            compare(box.height, 280)
            // Text from a peer is shown as it is, never as markup.
            clipboard.text = "<b>bold</b>"
            compare(findChild(clipboard, "clipboardText").textFormat, TextEdit.PlainText)
        }

        function test_clipboardTextIsBodyTextWithItsLineHeight() {
            const clipboard = createTemporaryObject(clipboardComponent, root)
            const text = findChild(clipboard, "clipboardText")
            clipboard.text = "first\nsecond\nthird\nfourth"
            compare(text.font.pixelSize, 14)
            compare(text.font.weight, 400)
            // Four lines of 22 inside the 12-pixel padding, also after the text changed.
            compare(text.implicitHeight, 4 * 22 + 2 * 12)
            compare(findChild(clipboard, "clipboardTextBox").color, AppTheme.semanticColors.surfaceMuted)
        }
    }
}
