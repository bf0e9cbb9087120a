pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n
import Pelu.Records
import "internal"

// The transfer detail page ("transfer-detail"): every item of one transfer, by kind, as a
// media grid or a folder tree, with open, show in folder and copy path. Its state is a
// TransferDetailPageState made with the page and closed with it.
AppPage {
    id: page
    objectName: "transferDetailPage"

    // Route arguments: the transfer id in decimal and the category (an int).
    property string transferId
    property int category: 0
    readonly property alias pageState: pageState
    // The context menu while one is open.
    property QtObject openMenu: null

    TransferDetailPageState {
        id: pageState
        transferId: page.transferId
        initialCategory: page.category
        // The menu opens where the secondary tap was (scene coordinates).
        onContextMenuReady: function(id, x, y, entries) {
            page.openMenu = AnchoredContextMenu.showAnchoredContextMenu(page, page.mapFromItem(null, x, y), entries,
                                                                        function(value) {
                page.openMenu = null
                if (value !== undefined)
                    pageState.chooseMenuEntry(id, String(value))
            })
        }
    }
    Component.onCompleted: pageState.start()
    Component.onDestruction: pageState.close()

    Rectangle {
        anchors.fill: parent
        color: AppTheme.semanticColors.background
    }

    AppBar {
        id: bar
        objectName: "transferDetailAppBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        title: I18n.transferDetail.title
        leading: AppIconButton {
            objectName: "transferDetailBack"
            visible: Navigator.canPop
            iconName: "chevron-right"
            iconRotation: 180
            Accessible.name: I18n.common.close
            onClicked: Navigator.pop()
        }
    }

    TransferCategoryTabs {
        id: tabBar
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? implicitHeight : 0
        visible: pageState.tabs.length >= 2
        tabs: pageState.tabs
        selectedCategory: pageState.category
        onSelected: function(category) { pageState.selectCategory(category) }
    }

    Item {
        id: noticeBox
        anchors.top: tabBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? notice.height + 2 * AppTheme.spacings.md : 0
        visible: pageState.incompleteReceive
        IncompleteReceiveNotice {
            id: notice
            x: AppTheme.spacings.lg
            y: AppTheme.spacings.md
            width: parent.width - 2 * AppTheme.spacings.lg
            failed: pageState.failedReceive
        }
    }

    Item {
        id: body
        anchors.top: noticeBox.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        TransferDetailMediaGrid {
            anchors.fill: parent
            visible: pageState.showsMediaGrid
            pageState: pageState
        }
        TransferDetailTree {
            anchors.fill: parent
            visible: !pageState.showsMediaGrid
            pageState: pageState
        }
    }

    Keys.onEscapePressed: Navigator.pop()
}
