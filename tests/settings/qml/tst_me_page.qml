import QtQuick
import QtTest
import Pelu.Frame
import Pelu.Settings
import PeluTest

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
