// Not a bound file: the view makes its footer (and the menu its entries) in a context of its
// own, where Qt 6.4 refuses bound components.
import QtQuick
import QtQuick.Controls
import Pelu.Frame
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
    cellWidth: Math.floor((available + 8) / columns)
    cellHeight: cellWidth
    // No tiles, and so no thumbnails, while the grid is not shown.
    model: visible ? pageState.mediaModel : null
    ScrollBar.vertical: AppScrollBar { id: scrollBar }

    footer: DetailPageTail {
        width: grid.available
        height: grid.pageState.isLoading || grid.pageState.hasError ? implicitHeight : 0
        visible: height > 0
        loading: grid.pageState.isLoading
        onRetry: grid.pageState.loadNextPage()
    }

    function reportExtent(byScroll: bool) {
        const below = grid.originY + grid.contentHeight + grid.bottomMargin - (grid.contentY + grid.height)
        grid.pageState.viewExtentChanged(below, byScroll)
    }
    onContentYChanged: if (visible) Qt.callLater(grid.reportExtent, grid.moving || grid.dragging || scrollBar.pressed)
    onContentHeightChanged: if (visible) Qt.callLater(grid.reportExtent, false)
    onHeightChanged: if (visible) Qt.callLater(grid.reportExtent, false)
    onVisibleChanged: if (visible) Qt.callLater(grid.reportExtent, false)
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
