pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.Files
import Pelu.I18n
import Pelu.Records

// The tree of a detail page: one list of the visible rows (items at their depth and the status
// rows of open folders), or a centred Retry, spinner or "Nothing here" before the first items.
Item {
    id: root
    required property TransferDetailPageState pageState

    readonly property bool empty: root.pageState.itemCount === 0
    onVisibleChanged: if (root.visible) list.scheduleExtent(false)

    AppButton {
        objectName: "transferDetailRetry"
        anchors.centerIn: parent
        visible: root.empty && root.pageState.hasError
        variant: "tonal"
        text: I18n.common.retry
        onClicked: root.pageState.loadNextPage()
    }
    BusySpinner {
        anchors.centerIn: parent
        width: 24
        height: 24
        visible: root.empty && !root.pageState.hasError && root.pageState.isLoading
    }
    AppText {
        objectName: "transferDetailEmpty"
        anchors.centerIn: parent
        visible: root.empty && !root.pageState.hasError && !root.pageState.isLoading
        text: I18n.transferDetail.empty
        color: AppTheme.semanticColors.textSecondary
    }

    ListView {
        id: list
        objectName: "transferDetailTree"
        anchors.fill: parent
        visible: !root.empty
        leftMargin: 16
        topMargin: 8
        rightMargin: 16
        bottomMargin: 24
        clip: true
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.pageState.treeModel
        ScrollBar.vertical: AppScrollBar { id: scrollBar }

        function scheduleExtent(byScroll: bool) {
            extentCheck.byScroll = extentCheck.byScroll || byScroll
            extentCheck.restart()
        }
        // Tells the state how much is left below the view, once per turn of the event loop.
        Timer {
            id: extentCheck
            property bool byScroll: false
            interval: 0
            onTriggered: {
                const below = list.originY + list.contentHeight + list.bottomMargin - (list.contentY + list.height)
                const scrolled = extentCheck.byScroll
                extentCheck.byScroll = false
                root.pageState.viewExtentChanged(below, scrolled)
            }
        }
        onContentYChanged: if (root.visible) list.scheduleExtent(list.moving || list.dragging || scrollBar.pressed)
        onContentHeightChanged: if (root.visible) list.scheduleExtent(false)
        onHeightChanged: if (root.visible) list.scheduleExtent(false)
        Connections {
            target: root.pageState
            function onScrolledToTop() { list.positionViewAtBeginning() }
        }

        // The focused row is ringed unless a pointer gave the list its focus. Focus from the
        // keyboard brings the current row (the first at the start) into view.
        property bool keyboardUsed: false
        property bool _focusByPointer: false
        onActiveFocusChanged: {
            if (!list.activeFocus)
                return
            list.keyboardUsed = !list._focusByPointer
            if (!list._focusByPointer && list.count > 0)
                list.moveTo(list.currentIndex)
        }
        function moveTo(index: int) {
            list.currentIndex = Math.max(0, Math.min(list.count - 1, index))
            list.positionViewAtIndex(list.currentIndex, ListView.Contain)
        }
        readonly property int pageRows: Math.max(1, Math.floor(height / 38))
        Keys.onPressed: function(event) {
            list.keyboardUsed = true
            if (list.count > 0 && [Qt.Key_Home, Qt.Key_End, Qt.Key_PageUp, Qt.Key_PageDown].includes(event.key)) {
                list.moveTo(event.key === Qt.Key_Home ? 0
                            : event.key === Qt.Key_End ? list.count - 1
                            : list.currentIndex + (event.key === Qt.Key_PageUp ? -list.pageRows : list.pageRows))
                event.accepted = true
                return
            }
            if (list.currentItem && event.key !== Qt.Key_Up && event.key !== Qt.Key_Down)
                event.accepted = root.pageState.handleRowKey((list.currentItem as TransferDetailTreeRow).rowId,
                                                              event.key)
        }

        delegate: TransferDetailTreeRow {
            id: treeRow
            width: list.width - list.leftMargin - list.rightMargin
            failedReceive: root.pageState.failedReceive
            current: treeRow.ListView.isCurrentItem && list.activeFocus && list.keyboardUsed
            onActivated: function(rowId) {
                list.currentIndex = treeRow.index
                list._focusByPointer = true
                list.forceActiveFocus()
                list._focusByPointer = false
                list.keyboardUsed = false
                root.pageState.activateRow(rowId)
            }
            onContextMenuRequested: function(rowId, position) {
                list.currentIndex = treeRow.index
                root.pageState.requestContextMenu(rowId, position.x, position.y)
            }
        }
    }
}
