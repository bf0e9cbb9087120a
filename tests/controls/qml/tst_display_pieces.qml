import QtQuick
import QtTest
import Pelu.Controls
import PeluControlsTest

Rectangle {
    id: root
    width: 900
    height: 700
    color: AppTheme.semanticColors.background

    Row {
        id: panels
        y: 10
        Repeater {
            model: ["devices", "sent", "received"]
            delegate: EmptyStatePanel {
                required property string modelData
                width: 300
                height: 300
                variant: modelData
                title: "Nothing here"
                message: "Items show up here once there are any."
            }
        }
    }

    PeluBrandLockup { id: lockup; x: 20; y: 330 }

    Component {
        id: cardComponent
        CardContainer {
            x: 20
            y: 400
            width: 400
            Text { text: "Card"; height: 40 }
        }
    }

    Component {
        id: adaptiveComponent
        DesktopAdaptiveContentWidth {
            y: 500
            width: 1200
            height: 10
            boxKey: "desktop-transfer-content"
        }
    }

    AppIcon { id: plainIcon; icon: AppIcons.sent }
    AppIcon { id: sizedIcon; icon: AppIcons.sent; size: 22 }

    TestCase {
        name: "DisplayPieces"
        when: windowShown

        function cleanup() {
            AppTheme.mode = AppTheme.Light
            ThemeBlend.finish()
        }

        function grab(name) {
            return grabImage(root)
        }

        function test_illustrationsAndInkColour() {
            const illustration = findChild(panels, "emptyStateTitle")
            verify(illustration)
            AppTheme.mode = AppTheme.Light
            ThemeBlend.finish()
            const light = grab("pieces_light")
            AppTheme.mode = AppTheme.Dark
            ThemeBlend.finish()
            const dark = grab("pieces_dark")
            // Some ink pixel of the first illustration differs between the appearances.
            verify(light.pixel(150, 60) !== dark.pixel(150, 60) || light.pixel(150, 80) !== dark.pixel(150, 80))
        }

        function test_iconSizes() {
            compare(plainIcon.width, 24)
            compare(sizedIcon.width, 22)
        }

        function test_adaptiveWidthCapsAt860() {
            const adaptive = createTemporaryObject(adaptiveComponent, root)
            compare(findChild(adaptive, "desktop-transfer-content").width, 860)
            adaptive.width = 500
            compare(findChild(adaptive, "desktop-transfer-content").width, 500)
        }

        function test_cardSinksWhilePressed() {
            const card = createTemporaryObject(cardComponent, root)
            const surface = findChild(card, "cardSurface")
            const rest = String(surface.color)
            compare(rest, String(AppTheme.surfaces.card))
            const restShadow = findChild(card, "cardRestShadow")
            // The pressed shadow is made on the first press.
            compare(findChild(card, "cardPressedShadow"), null)
            mousePress(card, 50, 20)
            verify(card.pressed)
            tryCompare(surface, "color", AppTheme.surfaces.cardPressed, 500)
            tryVerify(() => findChild(card, "cardPressedShadow") !== null, 5000)
            const pressedShadow = findChild(card, "cardPressedShadow")
            tryCompare(pressedShadow, "opacity", 1, 5000)
            tryCompare(restShadow, "opacity", 0, 5000)
            // Released outside the card: back to rest.
            mouseRelease(card, 600, 300)
            verify(!card.pressed)
            tryVerify(() => String(surface.color) === rest, 500)
            tryCompare(pressedShadow, "opacity", 0, 5000)
            tryCompare(restShadow, "opacity", 1, 5000)
        }
    }
}
