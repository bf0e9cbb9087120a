import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Frame
import PeluFrameTest
import "pages"
import PeluFrameTest

// The shared controls: sizes from their content, colours from the tokens in both appearances.
Item {
    id: root
    width: 600
    height: 400

    Component { id: buttonComponent; AppButton {} }
    Component { id: fieldComponent; AppTextField {} }
    Component { id: menuComponent; AppMenu { AppMenuItem { text: "Copy" } AppMenuItem { text: "Select all" } } }
    Component { id: paletteTarget; Item {} }
    Component {
        id: choiceMenuComponent
        AppMenu {
            AppMenuItem { text: "Light"; choice: true; checked: true }
            AppMenuItem { text: "Dark"; choice: true }
            AppMenuItem { text: "Copy" }
        }
    }
    Component { id: boundSceneComponent; BoundLoaderScene {} }
    Component { id: iconButtonComponent; AppIconButton { iconName: AppIcons.close } }
    Component { id: navEntryComponent; SidebarIconItem { width: 160; iconName: "send"; label: "Transfer" } }
    Component { id: clickSpyComponent; SignalSpy { signalName: "clicked" } }
    Component {
        id: focusRowComponent
        Rectangle {
            property alias button: focusButton
            property alias iconButton: focusIconButton
            property alias field: focusField
            width: 420
            height: 80
            color: AppTheme.semanticColors.background
            Row {
                anchors.centerIn: parent
                spacing: AppTheme.spacings.lg
                AppButton { id: focusButton; text: "Send" }
                AppIconButton { id: focusIconButton; iconName: AppIcons.clipboardCopy }
                AppTextField { id: focusField; width: 160; placeholderText: "Name" }
            }
        }
    }

    TestCase {
        name: "Controls"
        when: windowShown

        function cleanup() {
            AppTheme.mode = AppTheme.Light
            ThemeBlend.finish()
        }

        function test_buttonSizesToItsLabel_data() {
            return [
                { tag: "short", text: "Home", variant: "filled", iconName: "" },
                { tag: "long", text: "Send to every nearby device", variant: "outlined", iconName: "" },
                { tag: "withIcon", text: "Copy", variant: "filled", iconName: AppIcons.clipboardCopy }
            ]
        }
        function test_buttonSizesToItsLabel(data) {
            const button = createTemporaryObject(buttonComponent, root,
                                                 { text: data.text, variant: data.variant, iconName: data.iconName })
            const label = findChild(button, "buttonLabel")
            const iconPart = data.iconName.length > 0 ? 16 + AppTheme.spacings.sm : 0
            compare(button.width, label.implicitWidth + iconPart + 2 * AppTheme.spacings.lg)
            verify(button.width > 44)
            compare(button.height, 44)
            verify(!label.truncated, "label cut: " + label.width + " of " + label.implicitWidth)
        }

        function test_narrowButtonElidesItsLabel() {
            const button = createTemporaryObject(buttonComponent, root, { text: "Send to every nearby device", width: 90 })
            const label = findChild(button, "buttonLabel")
            verify(label.truncated)
            verify(label.width <= 90 - 2 * AppTheme.spacings.lg)
        }

        // Tab and Backtab draw the ring on the control they reach; a pointer press draws none.
        function test_focusRingShowsOnlyForKeyboardFocus() {
            const scene = createTemporaryObject(focusRowComponent, root)
            const ring = control => findChild(control, "focusRing")
            const controls = [scene.button, scene.iconButton, scene.field]
            const ringsShown = () => controls.map(c => ring(c).visible)
            mouseClick(scene.button)
            verify(scene.button.activeFocus, "a press focuses the button")
            compare(ringsShown(), [false, false, false])
            keyClick(Qt.Key_Tab)
            verify(scene.iconButton.activeFocus)
            compare(ringsShown(), [false, true, false])
            keyClick(Qt.Key_Tab)
            verify(scene.field.activeFocus)
            compare(ringsShown(), [false, false, true])
            compare(ring(scene.field).border.color, AppTheme.semanticColors.focusBorder)
            keyClick(Qt.Key_Backtab)
            compare(ringsShown(), [false, true, false])
            keyClick(Qt.Key_Backtab)
            compare(ringsShown(), [true, false, false])
            for (const mode of [AppTheme.Light, AppTheme.Dark]) {
                AppTheme.mode = mode
                if (screenshotDir.length > 0) {
                    wait(AppTheme.changeDuration + 100)
                    waitForRendering(scene)
                    grabImage(scene).save(screenshotDir + "/focus-ring-" + (AppTheme.dark ? "dark" : "light") + ".png")
                }
            }
            mouseClick(scene.field)
            verify(scene.field.activeFocus)
            compare(ringsShown(), [false, false, false])
        }

        // Disabled, a control takes neither the hover nor the press tint and reads as disabled to
        // assistive tools; enabled, it takes both and reads as enabled.
        function test_disabledControlShowsNoTintAndReadsDisabled_data() {
            const buttonTint = c => findChild(c, "buttonTint").opacity > 0
            const iconTint = c => findChild(c, "iconButtonTint").opacity > 0
            const entryTint = c => c.background.children[0].visible
            return [
                { tag: "filled button", component: buttonComponent, props: { text: "Send" }, tinted: buttonTint },
                { tag: "outlined button", component: buttonComponent, props: { text: "Refresh", variant: "outlined" },
                  tinted: buttonTint },
                { tag: "send button", component: buttonComponent, props: { text: "Send", dimsContentOnly: true },
                  tinted: buttonTint },
                { tag: "icon button", component: iconButtonComponent, props: {}, tinted: iconTint },
                { tag: "sidebar entry", component: navEntryComponent, props: {}, tinted: entryTint },
            ]
        }
        function test_disabledControlShowsNoTintAndReadsDisabled(data) {
            for (const enabled of [false, true]) {
                const props = Object.assign({ enabled: enabled }, data.props)
                const control = createTemporaryObject(data.component, root, props)
                const spy = createTemporaryObject(clickSpyComponent, root, { target: control })
                mouseMove(control, control.width / 2, control.height / 2)
                compare(data.tinted(control), enabled, "hovered")
                mousePress(control, control.width / 2, control.height / 2)
                compare(data.tinted(control), enabled, "pressed")
                mouseRelease(control, control.width / 2, control.height / 2)
                compare(spy.count, enabled ? 1 : 0)
                compare(AccessibilityProbe.describe(control).disabled, !enabled)
                mouseMove(root, 1, root.height - 1)
            }
        }

        // The disabled Send keeps its surface and dims only its label (to 90 %).
        function test_disabledSendDimsOnlyItsLabel() {
            const button = createTemporaryObject(buttonComponent, root, { text: "Send", dimsContentOnly: true, enabled: false })
            compare(button.opacity, 1)
            compare(button.contentItem.opacity, 0.9)
            compare(button.background.color, AppTheme.semanticColors.primary)
        }

        // Space and Enter both click the focused button.
        function test_keysClickTheFocusedButton_data() {
            return [
                { tag: "button space", component: buttonComponent, key: Qt.Key_Space },
                { tag: "button return", component: buttonComponent, key: Qt.Key_Return },
                { tag: "button enter", component: buttonComponent, key: Qt.Key_Enter },
                { tag: "icon button space", component: iconButtonComponent, key: Qt.Key_Space },
                { tag: "icon button return", component: iconButtonComponent, key: Qt.Key_Return },
                { tag: "sidebar entry return", component: navEntryComponent, key: Qt.Key_Return },
                { tag: "sidebar entry space", component: navEntryComponent, key: Qt.Key_Space },
            ]
        }
        function test_keysClickTheFocusedButton(data) {
            const control = createTemporaryObject(data.component, root, { text: "Send" })
            const spy = createTemporaryObject(clickSpyComponent, root, { target: control })
            control.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(spy.count, 1)
        }

        function test_textFieldOutlineFollowsFocus() {
            const field = createTemporaryObject(fieldComponent, root, { placeholderText: "Name" })
            compare(field.background.color, AppTheme.semanticColors.inputFill)
            compare(field.background.border.color, AppTheme.semanticColors.border)
            compare(field.background.border.width, 1)
            field.forceActiveFocus()
            compare(field.background.border.color, AppTheme.semanticColors.focusBorder)
            compare(field.background.border.width, 1.6)
            compare(field.placeholderTextColor, AppTheme.semanticColors.textTertiary)
            compare(field.leftPadding, 14)
            compare(field.topPadding, 12)
        }

        function test_menuIsDarkInTheDarkAppearance() {
            AppTheme.mode = AppTheme.Dark
            ThemeBlend.finish()
            const menu = createTemporaryObject(menuComponent, root)
            menu.open()
            tryCompare(menu, "opened", true)
            compare(menu.background.color, AppTheme.semanticColors.surface)
            compare(String(menu.background.color), "#1a1a1e")
            const item = menu.itemAt(0)
            compare(item.contentColor, AppTheme.semanticColors.textPrimary)
            menu.close()
        }

        function test_paletteFollowsTheAppearance() {
            const target = createTemporaryObject(paletteTarget, root)
            AppTheme.applyPalette(target)
            compare(target.palette.window, AppTheme.semanticColors.surface)
            compare(target.palette.base, AppTheme.semanticColors.inputFill)
            AppTheme.mode = AppTheme.Dark
            ThemeBlend.finish()
            compare(String(target.palette.window), "#1a1a1e")
            compare(target.palette.text, AppTheme.semanticColors.textPrimary)
            compare(target.palette.highlight, AppTheme.semanticColors.selectionTint)
        }

        function test_popUpButtonShowsItsChevronAndTheOpenState() {
            const button = createTemporaryObject(buttonComponent, root,
                                                 { text: "Light", variant: "outlined", trailingIconName: AppIcons.chevronDown })
            const chevron = findChild(button, "buttonTrailingIcon")
            verify(chevron.visible)
            const label = findChild(button, "buttonLabel")
            compare(button.width, label.implicitWidth + 16 + AppTheme.spacings.sm + 2 * AppTheme.spacings.lg)
            compare(button.background.color, Qt.rgba(0, 0, 0, 0))
            compare(button.background.border.color, AppTheme.semanticColors.border)
            button.highlighted = true
            compare(button.background.color, AppTheme.semanticColors.accentSurface)
            compare(button.background.border.color, AppTheme.semanticColors.primary)
        }

        function test_choiceEntriesMarkOnlyTheCheckedOne() {
            const menu = createTemporaryObject(choiceMenuComponent, root)
            menu.open()
            tryCompare(menu, "opened", true)
            const entries = [0, 1, 2].map(i => menu.itemAt(i))
            compare(entries.map(e => e.indicator.visible), [true, false, false])
            // Choices keep room for the mark whether checked or not; a plain entry does not.
            compare(entries[0].rightPadding, entries[1].rightPadding)
            verify(entries[1].rightPadding > entries[2].rightPadding)
            // A click does not toggle: the holder decides what is checked.
            mouseClick(entries[1])
            tryCompare(menu, "opened", false)
            compare(entries.map(e => e.checked), [true, false, false])
        }

        function test_loaderMakesBoundComponentsAndFollowsTheirSize() {
            const scene = createTemporaryObject(boundSceneComponent, root)
            compare(scene.loader.item, null)
            compare(scene.loader.implicitWidth, 0)
            scene.mode = 1
            compare(scene.loader.item.objectName, "wide")
            compare(scene.loader.item.parent, scene.loader)
            compare(scene.loader.implicitWidth, 120)
            scene.mode = 2
            compare(scene.loader.item.objectName, "small")
            compare(scene.loader.implicitHeight, 9)
            compare(findChild(scene, "wide"), null)
            scene.mode = 0
            compare(scene.loader.item, null)
            compare(findChild(scene, "small"), null)
        }

        function test_themePreferenceReachableWithoutTheRootApplication() {
            verify(ThemePreferenceCubit !== null)
            const before = ThemePreferenceCubit.state
            ThemePreferenceCubit.state = 2
            compare(ThemePreferenceCubit.stateName, "dark")
            ThemePreferenceCubit.state = before
        }
    }
}
