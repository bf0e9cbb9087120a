pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Files
import "internal"

// One media tile: the preview image covering the square, else a spinner while loading, else the
// type icon on the surface colour; badges at the upper left. Corners are rounded at `radius`
// without a layer: the picture comes rounded from the tile image provider and the surface is a
// rounded rectangle. Spinner and badges are made only when shown.
Item {
    id: tile
    property string previewPath
    property string iconName
    property string iconColor
    property bool isVideo: false
    property bool isLivePhoto: false
    property bool loading: false
    property real radius: 0
    readonly property bool showsImage: image.status === Image.Ready
    readonly property bool showsSpinner: previewPath.length === 0 && loading
    readonly property bool showsIcon: !showsImage && !showsSpinner && image.status !== Image.Loading

    Rectangle {
        objectName: "tileSurface"
        anchors.fill: parent
        radius: tile.radius
        color: AppTheme.semanticColors.surface
        visible: !tile.showsImage
    }

    Image {
        id: image
        anchors.fill: parent
        visible: status === Image.Ready
        source: FileVisuals.tileImageUrl(tile.previewPath, tile.radius * Screen.devicePixelRatio)
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: Math.ceil(tile.width * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(tile.height * Screen.devicePixelRatio)
        smooth: true
    }

    AppLoader {
        anchors.centerIn: parent
        active: tile.showsSpinner
        sourceComponent: BusySpinner {
            objectName: "spinner"
            width: 18
            height: 18
            strokeWidth: 2
        }
    }

    AppIcon {
        objectName: "fallbackIcon"
        anchors.centerIn: parent
        size: 26
        visible: tile.showsIcon
        icon: tile.iconName
        color: tile.iconColor.length > 0 ? tile.iconColor : AppTheme.semanticColors.textSecondary
    }

    // Both badges sit 8 pixels from the upper left edges, the live-photo badge over the video one.
    AppLoader {
        x: AppTheme.spacings.sm
        y: AppTheme.spacings.sm
        active: tile.isVideo
        sourceComponent: VideoBadge {
            objectName: "videoBadge"
            size: 16
        }
    }
    AppLoader {
        x: AppTheme.spacings.sm
        y: AppTheme.spacings.sm
        active: tile.isLivePhoto
        sourceComponent: LivePhotoBadge {
            objectName: "liveBadge"
        }
    }
}
