import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Gallery
import GalleryTest

Item {
    id: top
    width: 640
    height: 480

    Rectangle {
        id: screen
        anchors.fill: parent
        color: AppTheme.semanticColors.background
    }

    SignalSpy {
        id: answers
        target: GalleryFixture
        signalName: "saveAnswered"
    }

    TestCase {
        id: permissionCase
        name: "GalleryPermission"
        when: windowShown

        property bool closed: false

        function init() {
            GalleryFixture.reset()
            GalleryFixture.setDark(false)
            answers.clear()
            closed = false
            screen.visible = true
        }

        function shot(name) {
            if (GalleryFixture.screenshotDir.length === 0)
                return
            // Screenshots only: let the theme's colour change finish.
            wait(AppTheme.changeDuration + 100)
            waitForRendering(top)
            grabImage(top).save(GalleryFixture.screenshotDir + "/" + name + (AppTheme.dark ? "-dark" : "-light") + ".png")
        }

        // Saves with the access refused and opens the dialog as the card does.
        function refusedSaveThenDialog() {
            GalleryFixture.save()
            tryCompare(answers, "count", 1)
            compare(answers.signalArguments[0][0], true, "a refusal asks for the dialog")
            compare(GalleryFixture.statuses, "blockedByPermission,blockedByPermission")
            const dialog = GalleryExportDialogs.showReceiveGalleryPermissionDialog(
                screen, () => GalleryFixture.openPermissionSettings(), () => { permissionCase.closed = true })
            verify(dialog !== null)
            tryCompare(dialog, "opened", true)
            // It ignores presses for a double click's time after it opened.
            tryCompare(dialog, "settling", false)
            return dialog
        }

        function test_dialogTextsAndReturnFromSettings() {
            const dialog = refusedSaveThenDialog()
            compare(findChild(dialog.contentItem, "dialogTitle").text, "Received, but not saved to Photos")
            compare(findChild(dialog.contentItem, "dialogMessage").text,
                    "The content is safely stored in Pelu. Allow photo access to save it to your system library.")
            compare(findChild(dialog.contentItem, "dialogCancelButton").text, "Later")
            const openSettings = findChild(dialog.contentItem, "dialogConfirmButton")
            compare(openSettings.text, "Open settings")
            shot("gallery-permission-dialog")

            mouseClick(openSettings)
            tryVerify(() => permissionCase.closed)
            tryCompare(GalleryFixture, "settingsOpened", 1)
            verify(GalleryFixture.awaitingSettingsReturn)
            compare(GalleryFixture.albumCount, 0)

            // The user allows access in the settings and comes back to the window.
            GalleryFixture.grantInSettings()
            const window = top.Window.window
            window.hide()
            tryCompare(GalleryFixture, "lifecycleState", "hidden")
            window.show()
            tryCompare(GalleryFixture, "lifecycleState", "resumed")
            tryCompare(answers, "count", 2)
            compare(answers.signalArguments[1][0], false)
            compare(GalleryFixture.statuses, "saved,saved")
            compare(GalleryFixture.albumCount, 2)
            verify(!GalleryFixture.awaitingSettingsReturn)
        }

        function test_laterClosesWithoutSettings() {
            const dialog = refusedSaveThenDialog()
            mouseClick(findChild(dialog.contentItem, "dialogCancelButton"))
            tryVerify(() => permissionCase.closed)
            compare(GalleryFixture.settingsOpened, 0)
            verify(!GalleryFixture.awaitingSettingsReturn)
        }

        function test_enterOpensTheSettings() {
            GalleryFixture.setDark(true)
            refusedSaveThenDialog()
            shot("gallery-permission-dialog")
            keyClick(Qt.Key_Return)
            tryVerify(() => permissionCase.closed)
            tryCompare(GalleryFixture, "settingsOpened", 1)
        }

        function test_hiddenScreenShowsNothing() {
            screen.visible = false
            const dialog = GalleryExportDialogs.showReceiveGalleryPermissionDialog(
                screen, () => GalleryFixture.openPermissionSettings(), () => { permissionCase.closed = true })
            compare(dialog, null)
            verify(permissionCase.closed)
            compare(GalleryFixture.settingsOpened, 0)
        }
    }
}
