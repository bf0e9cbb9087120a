pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Frame
import Pelu.Files
import "internal"

// One media tile: the preview image covering the square, else a spinner while loading, else the
// type icon on the surface colour; badges at the upper left.
Item {
    id: tile
    property string previewPath
    property string iconName
    property string iconColor
    property bool isVideo: false
    property bool isLivePhoto: false
    property bool loading: false
    readonly property bool showsImage: image.status === Image.Ready
    readonly property bool showsSpinner: previewPath.length === 0 && loading
    readonly property bool showsIcon: !showsImage && !showsSpinner && image.status !== Image.Loading

    Rectangle {
        anchors.fill: parent
        color: AppTheme.semanticColors.surfaceMuted
    }

    Image {
        id: image
        anchors.fill: parent
        visible: status === Image.Ready
        source: FileVisuals.fileUrl(tile.previewPath)
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: Math.ceil(tile.width * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(tile.height * Screen.devicePixelRatio)
        smooth: true
    }

    BusySpinner {
        objectName: "spinner"
        anchors.centerIn: parent
        width: 18
        height: 18
        strokeWidth: 2
        visible: tile.showsSpinner
    }

    AppIcon {
        objectName: "fallbackIcon"
        anchors.centerIn: parent
        size: 26
        visible: tile.showsIcon
        icon: tile.iconName
        color: tile.iconColor.length > 0 ? tile.iconColor : AppTheme.semanticColors.textSecondary
    }

    Row {
        x: AppTheme.spacings.sm
        y: AppTheme.spacings.sm
        spacing: AppTheme.spacings.xs
        VideoBadge {
            objectName: "videoBadge"
            size: 16
            visible: tile.isVideo
            anchors.verticalCenter: parent.verticalCenter
        }
        LivePhotoBadge {
            objectName: "liveBadge"
            visible: tile.isLivePhoto
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
