import QtQuick
import QtQuick.Controls
import QtTest
import Pelu.Controls
import PeluControlsTest

// Whole scenes of the shared controls in both appearances: the clipboard dialog with a long
// text and its selection menu open, content-sized buttons and a text field. With
// PELU_SCREENSHOT_DIR set, each scene is also saved as a PNG there.
Item {
    id: root
    width: 900
    height: 700

    Rectangle {
        anchors.fill: parent
        color: AppTheme.semanticColors.background
    }

    Column {
        id: controls
        x: 24
        y: 24
        spacing: AppTheme.spacings.md
        Flow {
            width: 380
            spacing: AppTheme.spacings.md
            AppButton { objectName: "homeButton"; text: "Home" }
            AppButton { variant: "outlined"; text: "Send to every nearby device" }
            AppButton { variant: "text"; text: "Cancel" }
            AppButton { iconName: AppIcons.clipboardCopy; text: "Copy" }
            AppButton { destructive: true; text: "Delete" }
        }
        AppTextField { id: field; width: 320; placeholderText: "Device name" }
        AppDivider { width: 320 }
        AppCard {
            width: 320
            AppText { text: "A card"; textStyle: AppTheme.textStyles.cardTitle }
        }
    }

    ClipboardTextDialog {
        id: dialog
        x: 420
        y: 24
        width: 440
        title: "Clipboard text from a device with a rather long name"
        text: {
            let lines = []
            for (let i = 1; i <= 100; ++i)
                lines.push("Line " + i + " of a clipboard text that wraps when it is longer than the box is wide")
            return lines.join("\n")
        }
        closeLabel: "Close"
        copyLabel: "Copy"
    }

    TestCase {
        name: "Screens"
        when: windowShown

        function save(name) {
            if (screenshotDir.length > 0)
                grabImage(root.Window.window.contentItem).save(screenshotDir + "/" + name + ".png")
        }

        function cleanup() {
            AppTheme.mode = AppTheme.Light
            ThemeBlend.finish()
        }

        function test_scene_data() {
            return [ { tag: "light", mode: AppTheme.Light }, { tag: "dark", mode: AppTheme.Dark } ]
        }
        function test_scene(data) {
            AppTheme.mode = data.mode
            ThemeBlend.finish()
            AppTheme.applyPalette(root.Window.window)
            field.forceActiveFocus()
            const box = findChild(dialog, "clipboardTextBox")
            compare(box.height, 280)
            compare(box.color, AppTheme.semanticColors.surfaceMuted)
            const bar = findChild(dialog, "clipboardTextScrollBar")
            verify(bar.size < 1)
            const text = findChild(dialog, "clipboardText")
            mouseClick(text, 60, 30, Qt.LeftButton, Qt.NoModifier)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            mouseClick(text, 60, 30, Qt.RightButton)
            const menu = dialog.selectionMenu
            tryCompare(menu, "opened", true)
            compare(menu.background.color, AppTheme.semanticColors.surface)
            verify(menu.itemAt(0).enabled, "copy offered for the selection")
            save("scene-" + data.tag)
            menu.close()
            tryCompare(menu, "visible", false)
            verify(findChild(controls, "homeButton").width > 44)
        }
    }
}
