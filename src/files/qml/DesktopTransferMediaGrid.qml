pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Pelu.Controls
import Pelu.Files

// Media tiles in four square columns. `model` is a DesktopTransferMediaListModel (roles itemId,
// previewPath, iconName, iconColor, isVideo, isLivePhoto, loading). Collapsed, at most
// `collapsedLimit` tiles show and the last carries the overflow count of `totalCount` (the
// number of items when negative). Expanded, cells and tiles exist only for rows near the visible
// part of `scrollArea` (the nearest enclosing Flickable unless given), through a window over the
// model whose cells are reused for the rows that scroll in; the grid keeps the height of all its
// rows. Collapsed, every tile exists: each is a Tab stop, reached wherever it is scrolled.
Item {
    id: root
    objectName: "transfer-media-grid-shell-desktop"
    property var model: null
    property bool expanded: false
    property int collapsedLimit: 8
    property int totalCount: -1
    property bool contextMenuEnabled: false
    property Item scrollArea: null
    // Rows kept alive above and below the visible part.
    property int overscanRows: 2

    signal showMore()
    signal tapped(string itemId)
    signal contextMenuRequested(string itemId, point position)

    readonly property int itemCount: root.model ? root.model.count : 0
    readonly property int visibleCount: MediaGridMath.visibleCount(itemCount, expanded, collapsedLimit)
    readonly property int hiddenCount: MediaGridMath.hiddenCount(itemCount, expanded, collapsedLimit, totalCount)
    readonly property int rows: MediaGridMath.rowCount(visibleCount)
    readonly property real cell: width / 4

    // The rows that have cells as [first, last]: all of a collapsed grid; of an expanded one
    // those near the scroll area's view, from its position and the grid's place in it (which
    // moves when anything above the grid changes size).
    readonly property var rowWindow: {
        const area = scrollArea
        if (!expanded || !area || rows === 0 || cell <= 0)
            return [0, rows - 1]
        const top = area.contentY - placement.offset.y
        const first = Math.floor(top / cell) - overscanRows
        const last = Math.floor((top + area.height) / cell) + overscanRows
        return [Math.max(0, first), Math.min(rows - 1, last)]
    }

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, c.a * a) }

    implicitHeight: rows * cell
    height: implicitHeight

    Component.onCompleted: {
        if (scrollArea)
            return
        for (let p = parent; p; p = p.parent) {
            if (p.contentY !== undefined && p.contentItem !== undefined) {
                scrollArea = p
                return
            }
        }
    }

    ItemOffsetTracker {
        id: placement
        item: root
        relativeTo: {
            const area = root.scrollArea  // any Flickable
            return area ? area.contentItem : null
        }
    }

    MediaGridWindowModel {
        id: window
        sourceModel: root.model
        windowRange: [root.rowWindow[0] * 4, Math.min(root.visibleCount, (root.rowWindow[1] + 1) * 4)]
    }

    Repeater {
        id: repeater
        model: window

        delegate: Item {
            id: cellItem
            required property int sourceIndex
            required property string itemId
            required property string previewPath
            required property string iconName
            required property string iconColor
            required property bool isVideo
            required property bool isLivePhoto
            required property bool loading
            required property string name
            // The cell's place among all items (the window's own row index differs).
            readonly property int cellIndex: sourceIndex
            readonly property int row: Math.floor(cellIndex / 4)
            readonly property bool shown: cellIndex < root.visibleCount
            readonly property bool overflow: MediaGridMath.isOverflowCell(cellIndex, root.expanded, root.collapsedLimit,
                                                                          root.hiddenCount)

            objectName: "transfer-media-grid-cell-desktop-" + cellIndex
            // A collapsed grid's tiles are Tab stops (the overflow tile is its own); Space or
            // Enter taps the focused one.
            activeFocusOnTab: shown && !overflow && !root.expanded
            Accessible.role: Accessible.Button
            Accessible.name: cellItem.name
            Accessible.ignored: !shown || overflow
            Accessible.onPressAction: root.tapped(cellItem.itemId)
            Keys.onReturnPressed: root.tapped(cellItem.itemId)
            Keys.onEnterPressed: root.tapped(cellItem.itemId)
            Keys.onSpacePressed: root.tapped(cellItem.itemId)
            visible: shown
            x: (cellIndex % 4) * root.cell
            y: row * root.cell
            width: root.cell
            height: root.cell

            // Plain tiles draw their own rounded corners; only the overflow tile (one per
            // collapsed grid) is masked, since its blur spreads to the edges.
            AppLoader {
                id: loader
                anchors.fill: parent
                active: cellItem.shown
                sourceComponent: cellItem.overflow ? overflowTile : plainTile
            }
            Component {
                id: plainTile
                DesktopTransferMediaTile {
                    objectName: "mediaTile"
                    width: cellItem.width
                    height: cellItem.height
                    radius: AppTheme.radii.sm
                    previewPath: cellItem.previewPath
                    iconName: cellItem.iconName
                    iconColor: cellItem.iconColor
                    isVideo: cellItem.isVideo
                    isLivePhoto: cellItem.isLivePhoto
                    loading: cellItem.loading
                }
            }
            Component {
                id: overflowTile
                FocusScope {
                    width: cellItem.width
                    height: cellItem.height
                    // The software renderer has no shader effects: there the veil alone is rounded.
                    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                    layer.effect: OpacityMask {
                        maskSource: Rectangle {
                            width: cellItem.width
                            height: cellItem.height
                            radius: AppTheme.radii.sm
                        }
                    }
                    TransferMediaOverlayTile {
                        objectName: "overflowTile"
                        anchors.fill: parent
                        hiddenCount: root.hiddenCount
                        radius: AppTheme.radii.sm
                        onTapped: root.showMore()
                        DesktopTransferMediaTile {
                            anchors.fill: parent
                            previewPath: cellItem.previewPath
                            iconName: cellItem.iconName
                            iconColor: cellItem.iconColor
                            isVideo: cellItem.isVideo
                            isLivePhoto: cellItem.isLivePhoto
                            loading: cellItem.loading
                        }
                    }
                }
            }
            PreviewInteractionOverlay {
                objectName: "tileTint"
                visible: cellItem.shown
                radius: AppTheme.radii.sm
                pressed: mouse.pressed
                hovered: mouse.containsMouse
                focused: cellItem.activeFocus || (loader.item !== null && loader.item.activeFocus)
            }
            // Around the tile, above its neighbours.
            z: ring.shown ? 1 : 0
            FocusRing {
                id: ring
                shown: cellItem.activeFocus || (loader.item !== null && loader.item.activeFocus)
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                enabled: cellItem.shown
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                cursorShape: Qt.PointingHandCursor
                onPressed: event => {
                    if (event.button === Qt.RightButton && root.contextMenuEnabled)
                        root.contextMenuRequested(cellItem.itemId, Qt.point(event.x, event.y))
                }
                onClicked: event => {
                    if (event.button !== Qt.LeftButton)
                        return
                    if (cellItem.overflow)
                        root.showMore()
                    else
                        root.tapped(cellItem.itemId)
                }
            }

            Rectangle {
                objectName: "rightHairline"
                visible: cellItem.shown && MediaGridMath.hasRightHairline(cellItem.cellIndex, root.visibleCount)
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 1
                color: root.tint(AppTheme.semanticColors.border, 0.14)
            }
            Rectangle {
                objectName: "bottomHairline"
                visible: cellItem.shown && MediaGridMath.hasBottomHairline(cellItem.cellIndex, root.visibleCount)
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: root.tint(AppTheme.semanticColors.border, 0.14)
            }
        }
    }
}
