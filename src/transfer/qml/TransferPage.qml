pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pelu.Controls
import Pelu.I18n
import Pelu.Transfer

// The Transfer page ("/home"): brand, the selection panel, "Nearby devices" with Refresh, and
// the device card with Send. The selection is the shell's; the controller owns the device list
// and decides; this file draws and opens the menus and dialogs it asks for.
AppPage {
    id: page
    objectName: "transferPage"

    // The shell's TransferSelectionController.
    property TransferSelectionController selectionController: null
    readonly property alias controller: controller
    property Popup _clipboardDialog: null

    TransferPageController {
        id: controller
        selection: page.selectionController
        shown: page.shown
        onDeviceRemovalConfirmationRequested: function(deviceId, deviceName) {
            Dialogs.showAppDangerConfirmDialog(page, I18n.desktopTransfer.removeDeviceTitle,
                                               I18n.desktopTransfer.removeDeviceMessage({ name: FrameUtils.isolated(deviceName) }),
                                               I18n.common.delete, I18n.common.cancel,
                                               function(confirmed) {
                                                   if (confirmed)
                                                       controller.deleteDevice(deviceId)
                                               })
        }
        onClipboardTextDialogRequested: function(text) { page._openClipboardDialog(text) }
    }

    // The page takes the keyboard when it is shown, again on every press on it, and whenever
    // the focus falls back to an item that holds the page (a closing menu or dialog hands it to
    // the window's root), so that Ctrl+V reaches its scope unless an editor has the focus.
    onShownChanged: if (shown) pasteScope.forceActiveFocus()
    Component.onCompleted: if (shown) pasteScope.forceActiveFocus()

    function _focusFellBehindPage() {
        const window = page.Window.window
        const focused = window ? window.activeFocusItem : null
        if (!page.shown || !focused)
            return false
        for (let item = page; item; item = item.parent)
            if (item === focused)
                return true
        return false
    }
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            if (page._focusFellBehindPage())
                focusBack.restart()
        }
    }
    // After the focus change has settled.
    Timer {
        id: focusBack
        interval: 0
        onTriggered: if (page._focusFellBehindPage()) pasteScope.forceActiveFocus()
    }

    function _openClipboardDialog(text) {
        if (_clipboardDialog)
            _clipboardDialog.close()
        const dialog = clipboardDialogComponent.createObject(page, { text: text })
        _clipboardDialog = dialog
        dialog.closed.connect(function() {
            // The page may be gone already when its dialog closes on the way out.
            if (page && page._clipboardDialog === dialog)
                page._clipboardDialog = null
            dialog.destroy()
        })
        dialog.open()
    }

    function _showDeviceMenu(deviceId, row, position) {
        AnchoredContextMenu.showAnchoredContextMenu(row, position, [{
            value: "remove-offline-device", label: I18n.desktopTransfer.deleteDevice,
            iconName: "trash-2", danger: true
        }], function(value) {
            if (value === "remove-offline-device")
                controller.requestDeviceRemoval(deviceId)
        })
    }

    function _showItemMenu(path, anchor, position) {
        AnchoredContextMenu.showAnchoredContextMenu(anchor, position, [{
            value: "remove", label: I18n.common.delete, iconName: "trash-2", danger: true
        }], function(value) {
            if (value === "remove")
                controller.removeItem(path)
        })
    }

    function _showClipboardMenu(anchor, position) {
        AnchoredContextMenu.showAnchoredContextMenu(anchor, position, [
            { value: "view", label: I18n.desktopTransfer.view, iconName: "eye" },
            { value: "remove", label: I18n.common.remove, iconName: "trash-2", danger: true }
        ], function(value) {
            if (value === "view")
                controller.viewClipboardText()
            else if (value === "remove")
                controller.removeClipboardText()
        })
    }

    Component {
        id: clipboardDialogComponent
        // Modal: it has the keys (Escape closes it; Ctrl+V never reaches the page behind).
        AppDialog {
            id: popup
            property alias text: dialog.text
            parent: Overlay.overlay
            anchors.centerIn: Overlay.overlay
            contentItem: ClipboardTextDialog {
                id: dialog
                objectName: "transferClipboardDialog"
                title: I18n.home.clipboardText
                closeLabel: I18n.common.close
                copyLabel: I18n.common.copy
                onCloseClicked: popup.close()
                onCopyClicked: {
                    const copied = dialog.text
                    popup.close()
                    controller.copyClipboardText(copied)
                }
            }
        }
    }

    // The pickers are the toolkit's whole dialogs: each is made when first opened, then kept.
    // Once open, the theme reaches the parts the palette does not.
    property FileDialog _filesDialog: null
    property FolderDialog _folderDialog: null
    function _pickFiles() {
        if (!_filesDialog)
            _filesDialog = filesDialogComponent.createObject(page)
        _filesDialog.open()
        AppTheme.applyPalette(page.Window.window)
    }
    function _pickDirectory() {
        if (!_folderDialog)
            _folderDialog = folderDialogComponent.createObject(page)
        _folderDialog.open()
        AppTheme.applyPalette(page.Window.window)
    }
    Component {
        id: filesDialogComponent
        FileDialog {
            id: filesDialog
            objectName: "transferFilesDialog"
            title: I18n.desktopTransfer.chooseFilesDialogTitle
            fileMode: FileDialog.OpenFiles
            onAccepted: controller.addPickedFiles(filesDialog.selectedFiles)
        }
    }
    Component {
        id: folderDialogComponent
        FolderDialog {
            id: folderDialog
            objectName: "transferFolderDialog"
            title: I18n.desktopTransfer.chooseDirectoryDialogTitle
            onAccepted: controller.addPickedDirectory(folderDialog.selectedFolder)
        }
    }

    DesktopTransferPasteShortcuts {
        id: pasteScope
        objectName: "transferPasteScope"
        anchors.fill: parent
        focus: true
        onPasteRequested: controller.paste()

        MouseArea {
            anchors.fill: parent
            z: 1
            acceptedButtons: Qt.AllButtons
            onPressed: function(mouse) {
                pasteScope.forceActiveFocus()
                mouse.accepted = false
            }
        }


        Flickable {
            id: scroller
            objectName: "transferScroller"
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.height + 2 * AppTheme.spacings.xxl
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: AppScrollBar {}

            DesktopAdaptiveContentWidth {
                width: scroller.width - 2 * AppTheme.spacings.xxl
                x: AppTheme.spacings.xxl
                y: AppTheme.spacings.xxl
                height: column.height
                boxKey: "desktop-transfer-content"

                Column {
                    id: column
                    width: parent.width
                    spacing: AppTheme.spacings.lg

                    PeluBrandLockup { objectName: "transferBrand" }

                    TransferUploadPanel {
                        id: uploadPanel
                        objectName: "transferUploadPanel"
                        width: parent.width
                        scrollArea: scroller
                        fileItems: controller.fileItems
                        mediaItems: controller.mediaItems
                        hasSelection: controller.hasSelection
                        hasClipboardText: controller.hasClipboardText
                        clipboardFirstLine: controller.clipboardFirstLine
                        clipboardCharCount: controller.clipboardCharCount
                        mediaExpanded: controller.mediaExpanded
                        inputEnabled: controller.panelEnabled
                        isProcessing: controller.isProcessing
                        processingItemCount: controller.processingItemCount
                        isProcessingDirectory: controller.isProcessingDirectory
                        onPickFilesRequested: page._pickFiles()
                        onPickDirectoryRequested: page._pickDirectory()
                        onPasteRequested: controller.paste()
                        onUrlsDropped: function(urls) { controller.dropUrls(urls) }
                        onClearSelectionRequested: controller.clearSelection()
                        onExpandMediaRequested: controller.expandMedia()
                        onRevealRequested: function(path) { controller.revealItem(path) }
                        onItemContextMenuRequested: function(path, anchor, position) {
                            page._showItemMenu(path, anchor, position)
                        }
                        onClipboardTextTapped: controller.viewClipboardText()
                        onClipboardTextContextMenuRequested: function(anchor, position) {
                            page._showClipboardMenu(anchor, position)
                        }
                    }

                    Item {
                        objectName: "nearbyDevicesHeader"
                        width: parent.width
                        height: 36
                        AppIcon {
                            id: headerIcon
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "wifi"
                            size: 18
                            color: AppTheme.semanticColors.textSecondary
                        }
                        AppText {
                            anchors.left: headerIcon.right
                            anchors.leftMargin: AppTheme.spacings.sm
                            anchors.right: refreshButton.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: I18n.desktopTransfer.nearbyDevices
                            textStyle: AppTheme.textStyles.cardTitle
                            elide: Text.ElideRight
                        }
                        AppIconButton {
                            id: refreshButton
                            objectName: "refreshDeviceListButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            iconName: "refresh-cw"
                            enabled: !controller.refreshing
                            Accessible.role: Accessible.Button
                            Accessible.name: I18n.home.refreshDeviceList
                            ToolTip.visible: hovered
                            ToolTip.text: I18n.home.refreshDeviceList
                            ToolTip.delay: 500
                            onClicked: controller.refreshDevices()

                            RotationAnimator {
                                id: spin
                                target: refreshButton.contentItem
                                from: 0
                                to: 360
                                duration: 900
                                loops: Animation.Infinite
                                // A hidden page turns nothing: a running animation keeps the
                                // window drawing frames.
                                running: controller.refreshing && refreshButton.visible
                                onStopped: refreshButton.contentItem.rotation = 0
                            }
                        }
                    }

                    TransferNearbyDevicesCard {
                        id: devicesCard
                        objectName: "transferNearbyDevicesCard"
                        width: parent.width
                        devices: controller.devices
                        hasSomethingToSend: controller.hasSelection
                        selectedDeviceId: controller.selectedDeviceId
                        sendEnabled: controller.sendEnabled
                        hint: controller.hint
                        sendLabel: controller.sendLabel
                        sending: controller.isSending
                        onDeviceSelected: function(deviceId) { controller.selectDevice(deviceId) }
                        onDeviceSecondaryTapped: function(deviceId, row, position) {
                            page._showDeviceMenu(deviceId, row, position)
                        }
                        onSendClicked: controller.send()
                        onRefreshClicked: controller.refreshDevices()
                    }
                }
            }
        }
    }
}
