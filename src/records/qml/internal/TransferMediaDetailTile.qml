pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Files

// A square media tile: the shown thumbnail decoded at 256 logical pixels wide, the error icon
// when that file cannot be decoded, the placeholder while there is none; video and live badges.
// A tile asks for its thumbnail when it is made. The grid's last cell while a page loads or
// after one failed is the page tail instead.
Item {
    id: tile
    required property string tileId
    required property string tileKey
    required property string name
    required property string shownPath
    required property string iconName
    required property bool isVideo
    required property bool isLivePhoto
    required property bool isTail
    required property bool tailLoading
    // The grid's current tile while the grid has the keyboard focus.
    property bool current: false

    signal askThumbnail(string tileId)
    signal tapped(string tileId)
    // `position` is in scene coordinates.
    signal contextMenuRequested(string tileId, point position)

    objectName: isTail ? "transferDetailTail" : "transfer-detail-media-item-" + tileKey
    Accessible.role: Accessible.Button
    Accessible.name: name
    Component.onCompleted: if (!tile.isTail) tile.askThumbnail(tile.tileId)
    onTileIdChanged: if (!tile.isTail) tile.askThumbnail(tile.tileId)

    DetailPageTail {
        anchors.fill: parent
        visible: tile.isTail
        loading: tile.tailLoading
        onRetry: tile.tapped(tile.tileId)
    }

    Rectangle {
        anchors.fill: parent
        visible: !tile.isTail
        radius: 8
        color: AppTheme.semanticColors.surfaceMuted
    }
    Image {
        id: image
        anchors.fill: parent
        visible: status === Image.Ready
        source: FileVisuals.fileUrl(tile.shownPath)
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: Math.round(Screen.devicePixelRatio * 256)
        smooth: true
    }
    AppIcon {
        objectName: tile.shownPath.length > 0 ? "transfer-detail-media-error-icon"
                                              : "transfer-detail-media-placeholder-icon"
        anchors.centerIn: parent
        size: 32
        visible: !tile.isTail && (tile.shownPath.length === 0 || image.status === Image.Error)
        icon: tile.shownPath.length > 0 ? "circle-alert" : "file-type-image"
        color: AppTheme.semanticColors.textTertiary
    }
    VideoBadge {
        x: 8
        y: 8
        size: 20
        visible: tile.isVideo
    }
    LivePhotoBadge {
        objectName: "transfer-detail-live-badge"
        x: 4
        y: 4
        visible: tile.isLivePhoto
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: mouse.containsMouse ? AppTheme.semanticColors.hoverOverlay : "transparent"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: !tile.isTail
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onClicked: function(mouseEvent) {
            if (mouseEvent.button === Qt.RightButton)
                tile.contextMenuRequested(tile.tileId, tile.mapToItem(null, mouseEvent.x, mouseEvent.y))
            else
                tile.tapped(tile.tileId)
        }
    }
    FocusRing {
        anchors.margins: -2
        shown: tile.current && !tile.isTail
        controlRadius: 8
    }
    AppToolTip {
        visible: mouse.containsMouse && !tile.isTail
        text: tile.name
    }
}
