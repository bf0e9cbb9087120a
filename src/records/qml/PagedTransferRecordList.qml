import QtQuick
import Pelu.Controls
import Pelu.Records

// A paged list of record cards over a record list model: placeholders while the first page
// loads, the error view, the empty view, or the cards with a placeholder footer while more
// load. It asks for the next page within 280 pixels of the end, also when the cards do not
// fill the view (after each page and on resize). The keyboard focus of a row's control that
// goes while holding it (removed, hidden or turned off, as when the card turns) stays in that
// row: the row's `focusHolder` (an item of the delegate's, when it has one) takes it, so Tab
// goes on from there; focus a pointer gave is let go. (The list view makes its footer, so this
// file's components are not bound to it.)
Item {
    id: root
    property var model: null
    property Component delegate
    // Shown in place of the list (made by the caller, put in place here).
    property Item errorView: null
    property Item emptyView: null
    property real itemSpacing: 10
    property real bottomPadding: 16
    property string keyPrefix
    readonly property alias listView: list
    // RecordListStatus: 0 first loading, 1 loading more, 2 loaded, 3 error.
    readonly property int phase: model ? model.status : 0
    readonly property bool showsList: (phase === 1 || phase === 2) && list.count > 0

    function checkLoadMore() {
        if (!root.model || !list.visible)
            return
        if (TransferCards.shouldLoadMore(list.contentHeight, list.height, list.contentY - list.originY,
                                         root.model.hasMore, root.phase === 1, root.phase === 2))
            root.model.loadMore()
    }

    TransferRecordListSkeleton {
        objectName: root.keyPrefix + "-loading"
        anchors.fill: parent
        visible: root.phase === 0
        wideLayout: true
        itemCount: 6
        listInsets: ({ left: 0, top: 0, right: 0, bottom: root.bottomPadding })
        itemSpacing: 10
    }
    Item {
        id: errorHolder
        objectName: root.keyPrefix + "-error"
        anchors.fill: parent
        visible: root.phase === 3
    }
    Item {
        id: emptyHolder
        objectName: root.keyPrefix + "-empty"
        anchors.fill: parent
        visible: (root.phase === 1 || root.phase === 2) && list.count === 0
    }
    function adopt(view, holder) {
        if (!view)
            return
        view.parent = holder
        view.anchors.fill = holder
    }
    onErrorViewChanged: adopt(errorView, errorHolder)
    onEmptyViewChanged: adopt(emptyView, emptyHolder)
    Component.onCompleted: {
        adopt(errorView, errorHolder)
        adopt(emptyView, emptyHolder)
    }
    ListView {
        id: list
        objectName: root.keyPrefix + "-list"
        anchors.fill: parent
        visible: root.showsList
        model: root.model
        delegate: root.delegate
        bottomMargin: root.bottomPadding
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 400
        clip: true
        footer: RecordListLoadingFooter {}
        onContentYChanged: root.checkLoadMore()
        onContentHeightChanged: recheck.restart()
        onHeightChanged: recheck.restart()
    }
    // Tab goes through the cards as they are read, newest (on top) first, and the focused
    // control comes into view.
    TabReadingOrder {
        container: list.contentItem
    }
    Connections {
        target: list.Window.window
        function onActiveFocusItemChanged() {
            root.keepFocus()
            root.revealFocus()
        }
    }
    // The row (a child of the list's content item) that holds `item`, or null.
    function rowOf(item) {
        let row = item
        while (row && row.parent !== list.contentItem)
            row = row.parent
        return row
    }
    // The control of a row that took the keyboard focus from Tab or Backtab, and its row.
    property Item _keyboardFocus: null
    property Item _keyboardRow: null
    // A control that was only turned off (an action just tapped): it takes the focus back from
    // its row's holder once it is on again.
    property Item _parked: null
    function keepFocus() {
        const window = list.Window.window
        const item = window ? window.activeFocusItem : null
        const row = root.rowOf(item)
        if (row && (item.activeFocusOnTab || item === row.focusHolder)) {
            // Controls tell how they got it; the other stops take it only from the keyboard.
            const byKeyboard = item.visualFocus === undefined || item.visualFocus
            root._keyboardFocus = byKeyboard ? item : null
            root._keyboardRow = byKeyboard ? row : null
            if (item !== row.focusHolder)
                root._parked = null
            return
        }
        const lost = root._keyboardFocus
        const lostRow = root._keyboardRow
        root._keyboardFocus = null
        root._keyboardRow = null
        root._parked = null
        // The focus fell back to the list or to a scope inside it because its control went.
        const kept = lost && root.rowOf(lost) === lostRow && lost.visible
        if ((kept && lost.enabled) || !lostRow || (item !== list && !row) || lostRow.parent !== list.contentItem)
            return
        const holder = lostRow.focusHolder
        if (!holder || !holder.visible)
            return
        root._parked = kept ? lost : null
        holder.forceActiveFocus(Qt.TabFocusReason)
    }
    readonly property bool _parkedOn: _parked !== null && _parked.enabled
    // Once the change that turned it on is done.
    on_ParkedOnChanged: if (_parkedOn) unparkStep.restart()
    Timer {
        id: unparkStep
        interval: 0
        onTriggered: root.unpark()
    }
    function unpark() {
        const parked = root._parked
        root._parked = null
        const row = root.rowOf(parked)
        if (row && parked.visible && parked.enabled && row.focusHolder && row.focusHolder.activeFocus)
            parked.forceActiveFocus(Qt.TabFocusReason)
    }
    function revealFocus() {
        const window = list.Window.window
        const item = window ? window.activeFocusItem : null
        if (!item || !list.visible || !root.rowOf(item))
            return
        const box = item.mapToItem(list.contentItem, 0, 0, item.width, item.height)
        const margin = 8
        const maxY = Math.max(list.originY, list.originY + list.contentHeight + list.bottomMargin - list.height)
        if (box.y - margin < list.contentY)
            list.contentY = Math.max(list.originY, box.y - margin)
        else if (box.y + box.height + margin > list.contentY + list.height)
            list.contentY = Math.min(maxY, box.y + box.height + margin - list.height)
    }
    onPhaseChanged: recheck.restart()
    onShowsListChanged: recheck.restart()
    // Checks once the list has laid out the change.
    Timer {
        id: recheck
        interval: 0
        onTriggered: root.checkLoadMore()
    }

    // The gap below row `index`: the item spacing, except after the last row with no footer.
    function spacingAfter(index) {
        return index < list.count - 1 || root.phase === 1 ? root.itemSpacing : 0
    }
}
