pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// Placeholder cards while a record list loads: `itemCount` cards `itemSpacing` apart. Embedded
// it is a plain column inside a list that scrolls already; otherwise a scrolling list of its
// own with `listInsets` (20 × 8 for the wide layout, 16 × 8 otherwise, unless given).
Item {
    id: root
    property bool wideLayout: true
    property int itemCount: 6
    property bool embedded: false
    // {left, top, right, bottom}; null for the defaults.
    property var listInsets: null
    property real itemSpacing: 10

    readonly property real leftInset: listInsets ? listInsets.left : (embedded ? 0 : (wideLayout ? 20 : 16))
    readonly property real rightInset: listInsets ? listInsets.right : (embedded ? 0 : (wideLayout ? 20 : 16))
    readonly property real topInset: listInsets ? listInsets.top : (embedded ? 0 : 8)
    readonly property real bottomInset: listInsets ? listInsets.bottom : (embedded ? 0 : 8)
    readonly property alias cardCount: cards.count

    implicitHeight: column.implicitHeight + topInset + bottomInset

    Flickable {
        anchors.fill: parent
        interactive: !root.embedded
        contentHeight: root.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: !root.embedded

        Column {
            id: column
            x: root.leftInset
            y: root.topInset
            width: root.width - root.leftInset - root.rightInset
            spacing: root.itemSpacing
            Repeater {
                id: cards
                model: root.itemCount
                TransferPendingCardSkeleton {
                    width: column.width
                    wideLayout: root.wideLayout
                }
            }
        }
    }
}
