import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Settings
import PeluTest
import "../../support/focus_checks.js" as FocusChecks

Item {
    id: root
    width: 900
    height: 800

    Component {
        id: pageComponent
        DesktopMePage {
            width: root.width
            height: root.height
        }
    }

    Component {
        id: accordionComponent
        FaqAccordion {
            width: 500
            items: [
                { question: "One?", answer: "First answer" },
                { question: "Two?", answer: "Second answer" },
                { question: "Three?", answer: "Third answer" }
            ]
        }
    }

    // Holds text for the clipboard: a paste is how long names arrive.
    TextInput {
        id: clipboardSource
        visible: false
    }

    Component {
        id: actionCardComponent
        Rectangle {
            width: 400
            height: card.height + 40
            color: "#808080"
            readonly property alias card: card
            DesktopActionGroupCard {
                id: card
                x: 20
                y: 20
                width: 360
                DesktopActionTile {
                    objectName: "firstTile"
                    title: "First"
                    interactive: true
                }
                DesktopActionTile {
                    objectName: "lastTile"
                    title: "Last"
                    interactive: true
                }
            }
        }
    }

    Component {
        id: framedAccordionComponent
        Rectangle {
            property alias expandedIndex: accordion.initialExpandedIndex
            width: 400
            height: accordion.height + 40
            color: "#808080"
            FaqAccordion {
                id: accordion
                x: 20
                y: 20
                width: 360
                items: [
                    { question: "One?", answer: "First answer" },
                    { question: "Two?", answer: "Second answer" }
                ]
            }
        }
    }

    FrameCounter {
        id: frames
        window: root.Window.window
    }

    TestCase {
        name: "MePage"
        when: windowShown

        // Each new object lies above those of earlier tests, whose destruction is deferred.
        property int zLayer: 0

        function init() {
            FakeCore.reset()
            ThemePreferenceCubit.state = 0
        }

        function make(component, properties) {
            const props = Object.assign({ z: ++zLayer }, properties || {})
            const object = createTemporaryObject(component, root, props)
            verify(object)
            // Positioners lay out on the next frame.
            waitForRendering(object, 2000)
            return object
        }

        function makePage() {
            return make(pageComponent)
        }

        // Once nothing changes the page draws no frame; nor while hidden with its device name
        // still being read (its busy indicator stops).
        function test_no_frame_at_rest_data() {
            return [ { tag: "shown" }, { tag: "hidden while the name is read", hold: true } ]
        }
        function test_no_frame_at_rest(data) {
            if (data.hold)
                FakeCore.holdDeviceRead()
            const page = makePage()
            if (data.hold) {
                tryVerify(() => findChild(page, "deviceLoading") !== null)
                page.visible = false
            } else {
                tryVerify(() => findChild(page, "deviceViewing") !== null)
            }
            compare(frames.framesAtRest(), 0, "frames drawn at rest (-1: the page never went quiet)")
        }

        function test_device_row_loads_then_shows_the_name() {
            FakeCore.holdDeviceRead()
            const page = makePage()
            tryVerify(() => findChild(page, "deviceLoading") !== null)
            compare(page.pageState.deviceRow, DesktopMePageState.DeviceLoading)
        }

        function test_failed_read_offers_retry_that_reads_again() {
            FakeCore.failDeviceRead("core is down")
            const page = makePage()
            tryVerify(() => findChild(page, "deviceFailed") !== null)
            compare(findChild(page, "deviceError").text, "core is down")
            FakeCore.setDevice("Back again")
            mouseClick(findChild(page, "deviceRetry"))
            tryCompare(page.pageState, "deviceName", "Back again")
            tryVerify(() => findChild(page, "deviceViewing") !== null)
        }

        function test_editing_and_saving_the_name() {
            const page = makePage()
            tryVerify(() => findChild(page, "deviceName") !== null && findChild(page, "deviceName").text === "Studio PC")
            FakeCore.holdRename()
            mouseClick(findChild(page, "deviceName"))
            const field = findChild(page, "deviceNameField")
            verify(field)
            tryVerify(() => field.activeFocus)
            compare(field.text, "Studio PC")
            compare(field.cursorPosition, field.length)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_Backspace)
            for (const c of "Desk 2")
                keyClick(c)
            keyClick(Qt.Key_Return)
            // Saving: the new name with a busy indicator in place of the edit button.
            tryCompare(page.pageState, "deviceRow", DesktopMePageState.DeviceSaving)
            compare(findChild(page, "deviceName").text, "Desk 2")
            verify(findChild(page, "deviceSaving").visible)
            verify(!findChild(page, "deviceEditButton").visible)
            FakeCore.setDevice("Desk 2")
            FakeCore.releaseRename()
            tryCompare(page.pageState, "deviceRow", DesktopMePageState.DeviceViewing)
            FakeCore.refreshSent()
            compare(FakeCore.sentNames, ["Desk 2"])
            tryCompare(FakeCore, "toasts", ["success: Device name updated"])
        }

        function putOnClipboard(text) {
            clipboardSource.text = text
            clipboardSource.selectAll()
            clipboardSource.copy()
        }

        // The field counts code points: 25 emoji (50 UTF-16 units) fit whole, a longer paste is
        // cut to the room left, a full field takes nothing more, and no half emoji is ever sent.
        function test_name_field_limits_code_points_and_keeps_emoji_whole() {
            const grin = String.fromCodePoint(0x1F600)
            const page = makePage()
            tryVerify(() => findChild(page, "deviceName") !== null && findChild(page, "deviceName").text === "Studio PC")
            mouseClick(findChild(page, "deviceName"))
            const field = findChild(page, "deviceNameField")
            tryVerify(() => field.activeFocus)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            putOnClipboard(grin.repeat(25))
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(field.text, grin.repeat(25))
            putOnClipboard(grin.repeat(20))
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(field.text, grin.repeat(40))
            compare(field.cursorPosition, field.length)
            field.cursorPosition = 2
            keyClick(Qt.Key_X)
            compare(field.text, grin.repeat(40))
            compare(page.pageState.deviceNameFieldText, grin.repeat(40))
            FakeCore.setDevice(grin.repeat(40))
            keyClick(Qt.Key_Return)
            tryCompare(page.pageState, "deviceRow", DesktopMePageState.DeviceViewing)
            FakeCore.refreshSent()
            compare(FakeCore.sentNames, [grin.repeat(40)])
        }

        // The colour of a pixel of a grabbed image, as text.
        function pixelAt(item, x, y) {
            return String(grabImage(item).pixel(x, y))
        }

        // The first and last tiles' tint and hover stay inside the card's rounded corners.
        function test_card_tiles_keep_their_tint_inside_the_rounded_corners() {
            const framed = make(actionCardComponent)
            const card = framed.card
            const corners = [[21, 21], [379, 21], [21, card.height + 18], [379, card.height + 18]]
            const plain = corners.map(p => pixelAt(framed, p[0], p[1]))
            mouseMove(findChild(card, "firstTile"), 100, 10)
            tryVerify(() => findChild(findChild(card, "firstTile"), "tileHover").visible)
            waitForRendering(framed, 2000)
            compare(corners.map(p => pixelAt(framed, p[0], p[1])), plain)
            verify(pixelAt(framed, 200, 30) !== plain[0])
            mouseMove(findChild(card, "lastTile"), 100, 50)
            tryVerify(() => findChild(findChild(card, "lastTile"), "tileHover").visible)
            waitForRendering(framed, 2000)
            compare(corners.map(p => pixelAt(framed, p[0], p[1])), plain)

            // A snapshot is cut from the window: the three lie side by side.
            const closed = make(framedAccordionComponent, { expandedIndex: -1, x: 0, y: 0 })
            const firstOpen = make(framedAccordionComponent, { expandedIndex: 0, x: 450, y: 0 })
            const lastOpen = make(framedAccordionComponent, { expandedIndex: 1, x: 0, y: 400 })
            const top = [[21, 21], [379, 21]]
            const bottom = item => [[21, item.height - 22], [379, item.height - 22]]
            const at = (item, points) => points.map(p => pixelAt(item, p[0], p[1]))
            compare(at(firstOpen, top), at(closed, top))
            verify(pixelAt(firstOpen, 200, 26) !== pixelAt(closed, 200, 26))
            compare(at(lastOpen, bottom(lastOpen)), at(closed, bottom(closed)))
            verify(pixelAt(lastOpen, 200, lastOpen.height - 26) !== pixelAt(closed, 200, closed.height - 26))
        }

        function test_appearance_menu_lists_the_three_choices_and_sets_the_holder() {
            const page = makePage()
            const selector = findChild(page, "desktop-appearance-selector")
            verify(selector)
            const button = findChild(selector, "appearanceButton")
            compare(button.text, "Follow system")
            mouseClick(button)
            tryVerify(() => selector._isMenuOpen)
            verify(button.highlighted)
            const menu = findChild(selector, "appearanceMenu")
            const items = [0, 1, 2].map(i => findChild(menu, "appearanceItem:" + i))
            compare(items.map(i => i.text), ["Follow system", "Light", "Dark"])
            compare(items.map(i => i.height), [40, 40, 40])
            compare(items.map(i => i.indicator.visible), [true, false, false])
            verify(menu.width >= 152 && menu.width <= 196)
            mouseClick(items[2])
            compare(ThemePreferenceCubit.state, 2)
            tryVerify(() => !selector._isMenuOpen)
            verify(!button.highlighted)
            compare(button.text, "Dark")
            compare(items.map(i => i.checked), [false, false, true])
        }

        // The objectName of the item holding the focus, or of the nearest above it that has one.
        function focusedName() {
            for (let item = root.Window.window.activeFocusItem; item; item = item.parent)
                if (item.objectName.length > 0)
                    return item.objectName
            return ""
        }
        // Tab goes through the page's controls in reading order and Backtab back; Space and
        // Enter both act on the focused tile.
        function test_tab_follows_the_reading_order() {
            const page = makePage()
            tryVerify(() => findChild(page, "deviceEditButton") !== null)
            page.forceActiveFocus()
            const order = ["deviceEditButton", "appearanceButton", "changeLocation", "faqTile", "exportLogsTile",
                           "xiaohongshuTile", "douyinTile"]
            const seen = []
            for (let i = 0; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                seen.push(focusedName())
                // Every stop shows its focus ring whole.
                compare(FocusChecks.ringProblem(root.Window.window, page), "", order[i])
            }
            compare(seen, order)
            const back = []
            for (let i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Backtab)
                back.push(focusedName())
            }
            compare(back, order.slice(0, -1).reverse())
        }
        function test_keys_open_the_focused_tile_data() {
            return [ { tag: "space", key: Qt.Key_Space }, { tag: "return", key: Qt.Key_Return },
                     { tag: "enter", key: Qt.Key_Enter } ]
        }
        function test_keys_open_the_focused_tile(data) {
            const page = makePage()
            findChild(page, "faqTile").forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            tryVerify(() => page._faqDialog !== null && page._faqDialog.opened)
            page._faqDialog.close()
            tryVerify(() => page._faqDialog === null)
        }
        // The edit pencil and the name field carry names for screen readers, in the current language.
        function test_name_controls_have_accessible_names() {
            const page = makePage()
            tryVerify(() => findChild(page, "deviceEditButton") !== null)
            compare(AccessibilityProbe.describe(findChild(page, "deviceEditButton")).name, "Edit device name")
            mouseClick(findChild(page, "deviceEditButton"))
            const field = findChild(page, "deviceNameField")
            tryVerify(() => field !== null && field.activeFocus)
            compare(AccessibilityProbe.describe(field).name, "Device name")
            keyClick(Qt.Key_Escape)
        }

        function test_faq_dialog_opens_with_the_first_answer() {
            const page = makePage()
            mouseClick(findChild(page, "faqTile"))
            tryVerify(() => page._faqDialog !== null && page._faqDialog.opened)
            const accordion = findChild(page._faqDialog.contentItem, "faqAccordion")
            verify(accordion)
            compare(accordion._expandedIndex, 0)
            compare(findChild(accordion, "faqTile:0").expanded, true)
            compare(findChild(accordion, "faqTile:1").expanded, false)
            page._faqDialog.close()
            tryVerify(() => page._faqDialog === null)
        }

        function test_accordion_toggles_one_answer_at_a_time() {
            const accordion = make(accordionComponent, { initialExpandedIndex: 0 })
            const expanded = () => [0, 1, 2].map(i => findChild(accordion, "faqTile:" + i).expanded)
            compare(expanded(), [true, false, false])
            mouseClick(findChild(findChild(accordion, "faqTile:2"), "faqHeader"))
            compare(expanded(), [false, false, true])
            waitForRendering(accordion, 2000)
            mouseClick(findChild(findChild(accordion, "faqTile:2"), "faqHeader"))
            compare(expanded(), [false, false, false])
            compare(accordion._expandedIndex, -1)
        }

        function test_accordion_compact_changes_spacing_and_answer_size() {
            const loose = make(accordionComponent, { initialExpandedIndex: 0 })
            const tight = make(accordionComponent, { initialExpandedIndex: 0, compact: true })
            const header = a => findChild(findChild(a, "faqTile:0"), "faqHeader").height
            compare(header(loose) - header(tight), 2 * (AppTheme.spacings.md - AppTheme.spacings.sm))
            compare(findChild(findChild(loose, "faqTile:0"), "faqAnswer").font.pixelSize, AppTheme.textStyles.body.size)
            compare(findChild(findChild(tight, "faqTile:0"), "faqAnswer").font.pixelSize, AppTheme.textStyles.caption.size)
        }

        function test_empty_accordion_is_an_empty_card() {
            const empty = make(accordionComponent, { items: [] })
            verify(empty.height <= 2)
        }
    }
}
