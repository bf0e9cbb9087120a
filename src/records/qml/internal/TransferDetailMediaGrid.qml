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
        width: grid.cellWidth - 8
        height: grid.cellHeight - 8
        onAskThumbnail: function(tileId) { grid.pageState.requestThumbnail(tileId) }
        onTapped: function(tileId) { grid.pageState.activateTile(tileId) }
        onContextMenuRequested: function(tileId, position) {
            grid.pageState.requestContextMenu(tileId, position.x, position.y)
        }
    }
}
