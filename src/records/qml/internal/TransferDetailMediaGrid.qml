pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.Records

// The media of a detail page as square tiles at most 192 wide, 8 apart; the page tail follows
// while a page loads or after one failed.
GridView {
    id: grid
    required property TransferDetailPageState pageState

    readonly property real available: width - leftMargin - rightMargin
    readonly property int columns: Math.max(1, Math.ceil((available + 8) / (192 + 8)))

    objectName: "transferDetailGrid"
    leftMargin: 20
    rightMargin: 20
    topMargin: 8
    bottomMargin: 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    cellWidth: Math.floor(available / columns)
    cellHeight: cellWidth
    // No tiles, and so no thumbnails, while the grid is not shown.
    model: visible ? pageState.mediaModel : null
    ScrollBar.vertical: AppScrollBar { id: scrollBar }
    // One Tab stop: the current tile (the first until another is chosen), moved with the arrow
    // keys, Page Up, Page Down, Home and End; Enter or Space opens it. Taking the focus brings
    // it into view.
    activeFocusOnTab: true
    keyNavigationEnabled: true
    onActiveFocusChanged: if (activeFocus && lastTile >= 0) moveTo(currentIndex)
    // The last tile (the page tail is no tile).
    readonly property int lastTile: count - (pageState.isLoading || pageState.hasError ? 2 : 1)
    readonly property int pageTiles: columns * Math.max(1, Math.floor(height / Math.max(1, cellHeight)))
    function moveTo(index: int) {
        currentIndex = Math.max(0, Math.min(lastTile, index))
        positionViewAtIndex(currentIndex, GridView.Contain)
    }
    Keys.onPressed: function(event) {
        if (grid.lastTile < 0)
            return
        switch (event.key) {
        case Qt.Key_Home: grid.moveTo(0); break
        case Qt.Key_End: grid.moveTo(grid.lastTile); break
        case Qt.Key_PageUp: grid.moveTo(grid.currentIndex - grid.pageTiles); break
        case Qt.Key_PageDown: grid.moveTo(grid.currentIndex + grid.pageTiles); break
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            if (grid.currentItem)
                grid.pageState.activateTile((grid.currentItem as TransferMediaDetailTile).tileId)
            break
        default: return
        }
        event.accepted = true
    }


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
            const below = grid.originY + grid.contentHeight + grid.bottomMargin - (grid.contentY + grid.height)
            const scrolled = extentCheck.byScroll
            extentCheck.byScroll = false
            grid.pageState.viewExtentChanged(below, scrolled)
        }
    }
    onContentYChanged: if (visible) grid.scheduleExtent(grid.moving || grid.dragging || scrollBar.pressed)
    onContentHeightChanged: if (visible) grid.scheduleExtent(false)
    onHeightChanged: if (visible) grid.scheduleExtent(false)
    onVisibleChanged: if (visible) grid.scheduleExtent(false)
    Connections {
        target: grid.pageState
        function onScrolledToTop() { grid.positionViewAtBeginning() }
    }

    delegate: TransferMediaDetailTile {
        id: gridTile
        current: gridTile.GridView.isCurrentItem && grid.activeFocus
        width: grid.cellWidth - 8
        height: grid.cellHeight - 8
        onAskThumbnail: function(tileId) { grid.pageState.requestThumbnail(tileId) }
        onTapped: function(tileId) { grid.pageState.activateTile(tileId) }
        onContextMenuRequested: function(tileId, position) {
            grid.pageState.requestContextMenu(tileId, position.x, position.y)
        }
    }
}
