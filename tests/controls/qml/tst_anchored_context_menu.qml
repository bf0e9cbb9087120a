import QtQuick
import QtTest
import Pelu.Controls

Item {
    id: root
    width: 900
    height: 700

    Item {
        id: target
        x: 120
        y: 80
        width: 300
        height: 200
    }

    Component {
        id: detachedItem
        Item {}
    }

    TestCase {
        name: "AnchoredContextMenu"
        when: windowShown

        property var results: []

        function init() {
            results = []
        }

        function open(entries) {
            return AnchoredContextMenu.showAnchoredContextMenu(target, Qt.point(30, 40), entries,
                                                               function(value) { results = results.concat([value]) })
        }

        // Opened and laid out, so that its entries can be clicked.
        function waitOpened(menu) {
            tryCompare(menu, "opened", true)
            tryVerify(() => menu.contentItem.contentHeight > 0)
        }

        function entry(menu, value) {
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item.objectName === "contextMenuEntry_" + value)
                    return item
            }
            return null
        }

        function test_opensAtThePointerWithEntryHeights() {
            const menu = open([{ value: "view", label: "View" },
                               { value: "remove", label: "Remove", danger: true, height: 48 }])
            verify(menu)
            waitOpened(menu)
            const at = target.mapToItem(menu.parent, 30, 40)
            compare(menu.x, at.x)
            compare(menu.y, at.y)
            compare(entry(menu, "view").height, 34)
            compare(entry(menu, "remove").height, 48)
            compare(menu.background.radius, AppTheme.radii.sm)
            compare(menu.background.color, AppTheme.semanticColors.surface)
            menu.close()
            tryCompare(this, "results", [undefined])
        }

        function test_choiceAnswersItsValueOnce() {
            const menu = open([{ value: "view", label: "View" }, { value: 7, label: "Seven" }])
            waitOpened(menu)
            mouseClick(entry(menu, 7))
            tryCompare(this, "results", [7])
            tryCompare(menu, "visible", false)
            compare(results, [7])
        }

        function test_dismissalAnswersNothing_data() {
            return [{ tag: "escape", how: "escape" }, { tag: "outside", how: "outside" }]
        }
        function test_dismissalAnswersNothing(data) {
            const menu = open([{ value: "remove", label: "Remove" }])
            waitOpened(menu)
            if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 890, 690)
            tryCompare(this, "results", [undefined])
        }

        function test_disabledEntryCannotBeChosen() {
            const menu = open([{ value: "remove", label: "Remove", enabled: false },
                               { value: "view", label: "View" }])
            waitOpened(menu)
            mouseClick(entry(menu, "remove"))
            verify(menu.opened)
            keyClick(Qt.Key_Escape)
            tryCompare(this, "results", [undefined])
        }

        function test_noOverlayAnswersNothingAtOnce() {
            const lonely = createTemporaryObject(detachedItem, null)
            let answer = "not called"
            const menu = AnchoredContextMenu.showAnchoredContextMenu(lonely, Qt.point(0, 0),
                [{ value: "x", label: "X" }], function(value) { answer = value })
            compare(menu, null)
            compare(answer, undefined)
        }

        // A long label is shown whole, a short menu keeps the theme's width.
        function test_widthFitsTheLongestLabel_data() {
            return [{ tag: "short", label: "View" },
                    { tag: "long", label: "Open original location in the file manager" }]
        }
        function test_widthFitsTheLongestLabel(data) {
            const menu = open([{ value: "a", label: "Open" }, { value: "b", label: data.label, iconName: "folder" }])
            waitOpened(menu)
            const label = entry(menu, "b").contentItem.children[1]
            verify(!label.truncated, "the label is cut at menu width " + menu.width)
            verify(menu.width >= menu.implicitWidth)
            menu.close()
            tryCompare(this, "results", [undefined])
        }

        function test_labelsArePlainText() {
            const menu = open([{ value: "n", label: "<b>peer</b>" }])
            waitOpened(menu)
            const label = entry(menu, "n").contentItem.children[1]
            compare(label.text, "<b>peer</b>")
            compare(label.textFormat, Text.PlainText)
            menu.close()
            tryCompare(this, "results", [undefined])
        }
    }
}
