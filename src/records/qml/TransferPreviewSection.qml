pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Files
import Pelu.I18n
import Pelu.Records
import "internal"

// What a card's transfer carries: up to four media tiles, the file rows, the folder rows, each
// list closed by a remaining row. `section` is the row's previewSection. Taps go through
// TransferPreviewTaps; inside a TransferDetailsNavigationScope a finished card opens the
// detail page on the tapped category.
Column {
    id: root
    objectName: "transferPreviewSection"
    property var section: ({})
    property int cardContext: 0
    // Whether the card opens its detail page without a category (outside a scope only).
    property bool hasOpenDetails: false
    signal openDetailsRequested()

    readonly property int categoryMedia: 1
    readonly property int categoryFile: 2
    readonly property int categoryDirectory: 3
    readonly property var media: section.media || []
    readonly property var files: section.files || []
    readonly property var folders: section.folders || []

    width: parent ? parent.width : implicitWidth
    visible: media.length > 0 || files.length > 0 || folders.length > 0

    function scope() {
        for (let p = root.parent; p; p = p.parent)
            if (p.isTransferDetailsNavigationScope === true)
                return p
        return null
    }
    function finish(outcome, category) {
        if (outcome === 1)
            root.scope().openCategory(category)
        else if (outcome === 2)
            root.openDetailsRequested()
    }
    function summaryTap(category) {
        const s = root.scope()
        finish(TransferPreviewTaps.summaryTap(root.cardContext, s !== null, root.hasOpenDetails), category)
    }
    function itemTap(items, itemId, isTile, category) {
        const s = root.scope()
        finish(TransferPreviewTaps.itemTap(root.cardContext, s !== null, items, itemId, isTile, root), category)
    }

    AppLoader {
        width: root.width
        visible: root.media.length > 0
        active: root.media.length > 0
        sourceComponent: DesktopTransferMediaGrid {
            id: mediaGrid
            objectName: "transferPreviewMedia"
            readonly property var entries: root.media
            width: root.width
            readonly property DesktopTransferMediaListModel mediaModel: DesktopTransferMediaListModel {}
            model: mediaGrid.mediaModel
            onEntriesChanged: mediaGrid.mediaModel.setItemsFromVariant(mediaGrid.entries)
            Component.onCompleted: mediaGrid.mediaModel.setItemsFromVariant(mediaGrid.entries)
            collapsedLimit: 4
            totalCount: root.section.mediaTotal !== undefined ? root.section.mediaTotal : -1
            onTapped: (itemId) => root.itemTap(root.media, itemId, true, root.categoryMedia)
            onShowMore: root.summaryTap(root.categoryMedia)
        }
    }
    Item {
        width: 1
        height: root.media.length > 0 && (root.files.length > 0 || root.folders.length > 0)
                ? TransferCardSpacingScope.sectionGap : 0
    }
    TransferPreviewListPart {
        width: root.width
        entries: root.files
        remaining: root.section.fileRemaining || 0
        directories: false
        listName: "transferPreviewFiles"
        moreName: "transferPreviewMoreFiles"
        onTapped: (itemId) => root.itemTap(root.files, itemId, false, root.categoryFile)
        onMoreTapped: root.summaryTap(root.categoryFile)
    }
    Item {
        width: 1
        height: root.files.length > 0 && root.folders.length > 0 ? AppTheme.spacings.sm : 0
    }
    TransferPreviewListPart {
        width: root.width
        entries: root.folders
        remaining: root.section.folderRemaining || 0
        directories: true
        listName: "transferPreviewFolders"
        moreName: "transferPreviewMoreFolders"
        onTapped: (itemId) => root.itemTap(root.folders, itemId, false, root.categoryDirectory)
        onMoreTapped: root.summaryTap(root.categoryDirectory)
    }

    // The rows of the files or of the folders, and the row that says how many more there are.
    component TransferPreviewListPart: Column {
        id: part
        required property var entries
        required property int remaining
        required property bool directories
        required property string listName
        required property string moreName
        signal tapped(string itemId)
        signal moreTapped()

        AppLoader {
            width: part.width
            visible: part.entries.length > 0
            active: part.entries.length > 0
            sourceComponent: DesktopTransferFileList {
                id: list
                objectName: part.listName
                readonly property var entries: part.entries
                width: part.width
                readonly property DesktopTransferFileListModel listModel: DesktopTransferFileListModel {}
                model: list.listModel
                onEntriesChanged: list.listModel.setItemsFromVariant(list.entries)
                Component.onCompleted: list.listModel.setItemsFromVariant(list.entries)
                showSizes: true
                onTapped: (itemId) => part.tapped(itemId)
            }
        }
        AppLoader {
            width: part.width
            visible: part.remaining > 0
            active: part.remaining > 0
            sourceComponent: TransferRemainingRow {
                objectName: part.moreName
                text: TransferCards.remainingText(part.directories, part.remaining, I18n.locale)
                onTapped: part.moreTapped()
            }
        }
    }
}
