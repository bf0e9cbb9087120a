import QtQuick
import QtTest
import Pelu.Frame

Item {
    id: root
    width: 900
    height: 700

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

        function openConfirm() {
            result = undefined
            return Dialogs.showAppDangerConfirmDialog(root, "Remove device",
                                                      "Remove this device?", "Delete", "Cancel",
                                                      function(confirmed) { result = confirmed })
        }

        function test_confirmGivesTrue() {
            const popup = openConfirm()
            tryCompare(popup, "opened", true)
            mouseClick(findChild(popup.contentItem, "dialogConfirmButton"))
            tryCompare(this, "result", true)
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

        function test_cancelEscapeAndOutsideGiveFalse() {
            let popup = openConfirm()
            tryCompare(popup, "opened", true)
            mouseClick(findChild(popup.contentItem, "dialogCancelButton"))
            tryCompare(this, "result", false)

            popup = openConfirm()
            tryCompare(popup, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(this, "result", false)

            popup = openConfirm()
            tryCompare(popup, "opened", true)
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
