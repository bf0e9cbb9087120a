pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Files
import Pelu.I18n

// The selection of the Transfer page: the drop zone with its quick actions, the busy banner,
// and, with a selection, the clipboard text entry, the media grid and the file list in one
// shell. It keeps no selection: it draws what it is given and reports the user's actions.
Item {
    id: panel

    property var fileItems: null
    property var mediaItems: null
    property bool hasSelection: false
    property bool hasClipboardText: false
    property string clipboardFirstLine
    property int clipboardCharCount: 0
    property bool mediaExpanded: false
    property bool inputEnabled: true
    property bool isProcessing: false
    property int processingItemCount: 0
    property bool isProcessingDirectory: false
    // The Flickable the media grid is scrolled in; the file list is at most half its height.
    property Item scrollArea: null

    readonly property bool dragOver: dropBanner.dragOver
    readonly property int mediaCount: mediaItems ? mediaItems.count : 0
    readonly property int fileCount: fileItems ? fileItems.count : 0

    signal pickFilesRequested()
    signal pickDirectoryRequested()
    signal pasteRequested()
    signal urlsDropped(var urls)
    signal clearSelectionRequested()
    signal expandMediaRequested()
    signal revealRequested(string path)
    // Secondary taps: the item the position is in, and the position.
    signal itemContextMenuRequested(string path, Item anchor, point position)
    signal clipboardTextTapped()
    signal clipboardTextContextMenuRequested(Item anchor, point position)

    implicitHeight: shell.implicitHeight

    // The list and grid report a position inside their rows; the menu opens where the pointer is.
    function _itemMenu(itemId) {
        const window = panel.Window.window
        if (window)
            panel.itemContextMenuRequested(itemId, window.contentItem, shellHover.point.scenePosition)
    }

    Rectangle {
        id: shell
        objectName: "transfer-upload-selected-shell"
        width: panel.width
        implicitHeight: content.implicitHeight + (panel.hasSelection ? 2 * AppTheme.spacings.sm : 0)
        radius: AppTheme.radii.lg
        color: panel.hasSelection ? AppTheme.surfaces.card : "transparent"
        border.width: panel.hasSelection ? 1 : 0
        border.color: AppTheme.surfaces.cardBorder

        HoverHandler {
            id: shellHover
            enabled: panel.inputEnabled && panel.hasSelection
        }

        Column {
            id: content
            x: panel.hasSelection ? AppTheme.spacings.sm : 0
            y: panel.hasSelection ? AppTheme.spacings.sm : 0
            width: shell.width - 2 * x
            spacing: 0

            UploadDropBanner {
                id: dropBanner
                width: parent.width
                inputEnabled: panel.inputEnabled
                hasSelection: panel.hasSelection
                onPickFilesRequested: panel.pickFilesRequested()
                onPickDirectoryRequested: panel.pickDirectoryRequested()
                onPasteRequested: panel.pasteRequested()
                onClearSelectionRequested: panel.clearSelectionRequested()
                onUrlsDropped: function(urls) { panel.urlsDropped(urls) }
            }

            UploadBusyBanner {
                width: parent.width
                busy: panel.isProcessing
                text: panel.isProcessingDirectory
                      ? I18n.desktopTransfer.processingDirectory
                      : I18n.desktopTransfer.processingSelectedItems({ count: panel.processingItemCount })
            }

            Item {
                visible: panel.hasSelection
                width: 1
                height: AppTheme.spacings.sm
            }

            ClipboardTextEntry {
                id: clipboardEntry
                visible: panel.hasClipboardText
                enabled: panel.inputEnabled
                width: parent.width
                firstLine: panel.clipboardFirstLine
                charCount: panel.clipboardCharCount
                onTapped: panel.clipboardTextTapped()
                onSecondaryTapped: function(position) {
                    panel.clipboardTextContextMenuRequested(clipboardEntry, position)
                }
            }

            Item {
                visible: panel.hasClipboardText && (panel.mediaCount + panel.fileCount) > 0
                width: 1
                height: AppTheme.spacings.sm
            }

            DesktopTransferMediaGrid {
                id: grid
                objectName: "selectionMediaGrid"
                visible: panel.mediaCount > 0
                enabled: panel.inputEnabled
                width: parent.width
                model: panel.mediaItems
                expanded: panel.mediaExpanded
                collapsedLimit: 8
                contextMenuEnabled: true
                scrollArea: panel.scrollArea
                onShowMore: panel.expandMediaRequested()
                onTapped: function(itemId) { panel.revealRequested(itemId) }
                onContextMenuRequested: function(itemId) { panel._itemMenu(itemId) }
            }

            DesktopTransferFileList {
                id: fileList
                objectName: "selectionFileList"
                visible: panel.fileCount > 0
                enabled: panel.inputEnabled
                width: parent.width
                model: panel.fileItems
                // At most half the page: Send and the devices stay near, the rest scrolls in the list.
                maximumHeight: panel.scrollArea ? Math.round(panel.scrollArea.height / 2) : Infinity
                showSizes: shellHover.hovered
                contextMenuEnabled: true
                onTapped: function(itemId) { panel.revealRequested(itemId) }
                onContextMenuRequested: function(itemId) { panel._itemMenu(itemId) }
            }
        }
    }
}
