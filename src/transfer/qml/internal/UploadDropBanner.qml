pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.I18n

// The drop zone: 70 high with a dashed border, the illustration, "Drop files here" and the quick
// actions (and Clear while there is a selection). Takes local files as a copy, never a move.
Rectangle {
    id: banner
    objectName: "transfer-upload-drop-banner-shell"
    property bool inputEnabled: true
    property bool hasSelection: false
    property bool dragOver: false

    signal pickFilesRequested()
    signal pickDirectoryRequested()
    signal pasteRequested()
    signal clearSelectionRequested()
    signal urlsDropped(var urls)

    height: 70
    radius: AppTheme.radii.lg
    color: dragOver ? AppTheme.surfaces.cardSelected : AppTheme.surfaces.inset
    opacity: inputEnabled ? 1 : 0.55
    enabled: inputEnabled
    Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    Behavior on opacity { NumberAnimation { duration: 120 } }

    // The strength is painted in (an item at partial opacity would need a blending pipeline of
    // its own); a drag over repaints it for the fade's few frames.
    DashedRoundedRect {
        objectName: "dropBannerDashes"
        anchors.fill: parent
        radius: banner.radius
        color: AppTheme.semanticColors.border
        strength: banner.dragOver ? 0.78 : 0.46
        Behavior on strength { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }

    DropArea {
        id: drop
        objectName: "uploadDropArea"
        anchors.fill: parent
        enabled: banner.inputEnabled
        keys: ["text/uri-list"]
        // Whatever the source proposes, the answer is a copy; a source that cannot copy is
        // refused, so no file manager ever deletes the user's originals.
        function _takesAsCopy(drag) {
            return drag.hasUrls && (drag.supportedActions & Qt.CopyAction) !== 0
        }
        onEntered: function(drag) {
            if (!drop._takesAsCopy(drag)) {
                drag.accepted = false
                return
            }
            drag.accept(Qt.CopyAction)
            if (!banner.dragOver)
                banner.dragOver = true
        }
        onPositionChanged: function(drag) {
            if (drop._takesAsCopy(drag))
                drag.accept(Qt.CopyAction)
            else
                drag.accepted = false
        }
        onExited: {
            if (banner.dragOver)
                banner.dragOver = false
        }
        onDropped: function(dropEvent) {
            if (banner.dragOver)
                banner.dragOver = false
            if (!drop._takesAsCopy(dropEvent)) {
                dropEvent.accepted = false
                return
            }
            dropEvent.accept(Qt.CopyAction)
            banner.urlsDropped(dropEvent.urls)
        }
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.spacings.sm
        anchors.right: actions.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: AppTheme.spacings.sm

        Item {
            width: 72
            height: 56
            AppIcon {
                anchors.centerIn: parent
                width: 54
                height: 42
                objectName: "dropIllustration"
                icon: "assets/dropzone_icons/doc_flight_dropzone.svg"
                color: AppTheme.semanticColors.textSecondary
            }
        }
        AppText {
            objectName: "dropFilesHereText"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 72 - parent.spacing
            text: I18n.desktopTransfer.dropFilesHere
            textStyle: AppTheme.textStyles.body
            color: AppTheme.semanticColors.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    // In reading order, so Tab takes them from left to right; right-aligned in a fixed width.
    Item {
        id: actions
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacings.sm
        anchors.verticalCenter: parent.verticalCenter
        width: 200
        height: 44

        Row {
            anchors.right: parent.right
            height: parent.height

            UploadQuickAction {
                objectName: "addFilesButton"
                iconName: "file-plus"
                label: I18n.desktopTransfer.addFiles
                onClicked: banner.pickFilesRequested()
            }
            UploadQuickAction {
                objectName: "addFolderButton"
                iconName: "folder-plus"
                label: I18n.desktopTransfer.addDirectory
                onClicked: banner.pickDirectoryRequested()
            }
            UploadQuickAction {
                objectName: "pasteButton"
                iconName: "clipboard-paste"
                label: I18n.desktopTransfer.paste
                onClicked: banner.pasteRequested()
            }
            UploadQuickAction {
                objectName: "clearSelectionButton"
                visible: banner.hasSelection
                iconName: "x"
                label: I18n.desktopTransfer.clearSelection
                onClicked: banner.clearSelectionRequested()
            }
        }
    }
}
