pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Files
import Pelu.I18n

// One row of the detail tree: an item (chevron or spinner for a folder, icon, name with its
// path as tool tip, detail text, completion badge), a status row under an open folder, or the
// list's tail (spinner or Retry).
Item {
    id: row
    required property int index
    required property string rowId
    required property string path
    required property int kind
    required property int depth
    required property string name
    required property string tooltip
    required property string detailText
    required property string iconName
    required property string iconColor
    required property bool isDirectory
    required property bool expanded
    required property bool loading
    required property int badge
    property bool failedReceive: false
    property bool current: false

    signal activated(string rowId)
    // `position` is in scene coordinates.
    signal contextMenuRequested(string rowId, point position)

    readonly property bool isItem: kind === 0
    readonly property bool isTail: kind >= 5
    objectName: isTail ? "transferDetailTail" : "transfer-detail-item-" + (path.length > 0 ? path : name)
    height: isItem ? 38 : isTail ? 56 : 34
    Accessible.role: isItem ? Accessible.ListItem : Accessible.Button
    Accessible.name: isItem ? name : status.text

    Rectangle {
        anchors.fill: parent
        visible: !row.isTail
        radius: AppTheme.radii.sm
        color: mouse.containsMouse || row.current ? AppTheme.semanticColors.hoverOverlay : "transparent"
    }
    // Inside the row, where its neighbours and the list's edges leave it whole.
    FocusRing {
        anchors.margins: 1
        controlRadius: AppTheme.radii.sm - 5
        shown: row.current && !row.isTail
    }

    // An item.
    Item {
        anchors.fill: parent
        visible: row.isItem

        Item {
            id: slot
            x: 20 * row.depth
            width: 24
            height: parent.height
            BusySpinner {
                anchors.centerIn: parent
                width: 14
                height: 14
                visible: row.isDirectory && row.loading
            }
            AppIcon {
                anchors.centerIn: parent
                visible: row.isDirectory && !row.loading
                size: 16
                icon: row.expanded ? "chevron-down" : "chevron-right"
                color: AppTheme.semanticColors.textSecondary
            }
        }
        AppIcon {
            id: icon
            anchors.left: slot.right
            anchors.verticalCenter: parent.verticalCenter
            size: 20
            icon: row.iconName
            color: row.iconColor.length > 0 ? row.iconColor : AppTheme.semanticColors.textSecondary
        }
        PeerText {
            id: nameText
            objectName: "name"
            anchors.left: icon.right
            anchors.leftMargin: AppTheme.spacings.sm
            anchors.right: trailing.left
            anchors.rightMargin: AppTheme.spacings.md
            anchors.verticalCenter: parent.verticalCenter
            peerText: row.name
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        // Above the whole row, never under the pointer that hovers it.
        AppToolTip {
            visible: mouse.containsMouse && row.isItem
            text: row.tooltip
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: AppTheme.spacings.sm
            anchors.verticalCenter: parent.verticalCenter
            spacing: AppTheme.spacings.sm
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.detailText.length > 0
                text: row.detailText
                textStyle: AppTheme.textStyles.caption
                color: AppTheme.semanticColors.textSecondary
            }
            TransferCompletionBadge {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.badge !== 0
                received: row.badge === 1
                failedReceive: row.failedReceive
            }
        }
    }

    DetailPageTail {
        anchors.fill: parent
        visible: row.isTail
        loading: row.kind === 5
        onRetry: row.activated(row.rowId)
    }

    // A status row.
    Row {
        x: 20 * row.depth + 28
        anchors.verticalCenter: parent.verticalCenter
        visible: !row.isItem && !row.isTail
        spacing: AppTheme.spacings.sm
        BusySpinner {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            visible: row.kind === 1
        }
        AppText {
            id: status
            objectName: "status"
            anchors.verticalCenter: parent.verticalCenter
            textStyle: AppTheme.textStyles.caption
            text: row.kind === 1 ? I18n.desktopMe.reading
                : row.kind === 2 ? I18n.common.retry
                : row.kind === 3 ? I18n.transferDetail.empty
                : I18n.transferDetail.loadMore
            color: row.kind === 2 ? AppTheme.semanticColors.danger
                 : row.kind === 4 ? AppTheme.semanticColors.primary
                 : AppTheme.semanticColors.textSecondary
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: !row.isTail
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: row.isItem || row.kind === 2 || row.kind === 4 ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: function(mouseEvent) {
            if (mouseEvent.button === Qt.RightButton) {
                if (row.isItem)
                    row.contextMenuRequested(row.rowId, row.mapToItem(null, mouseEvent.x, mouseEvent.y))
            } else {
                row.activated(row.rowId)
            }
        }
    }
}
