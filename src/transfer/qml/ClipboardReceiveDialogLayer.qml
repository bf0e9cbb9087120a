pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n
import Pelu.Transfer

// Lies over the page content and shows the newest clipboard text a peer sent, in a dialog over
// a dimmed window, until the user copies or dismisses it. Put the content into `contentParent`.
Item {
    id: receiveLayer
    default property alias content: contentArea.data
    readonly property alias contentParent: contentArea
    // The layer's state; tests hand in one of their own before it starts.
    property ClipboardReceiveDialogLayerState layerState: ownState

    ClipboardReceiveDialogLayerState { id: ownState }
    Component.onCompleted: receiveLayer.layerState.start()
    Component.onDestruction: receiveLayer.layerState.stop()

    Item {
        id: contentArea
        anchors.fill: parent
    }

    Item {
        id: overlay
        objectName: "clipboardReceiveOverlay"
        anchors.fill: parent
        visible: receiveLayer.layerState.shown
        enabled: visible

        Rectangle {
            objectName: "clipboardReceiveScrim"
            anchors.fill: parent
            color: AppTheme.semanticColors.scrim
        }
        // A tap on the scrim dismisses; a back request does not leave the page, it dismisses.
        // It takes the hover from the page beneath, whose tool tips go away.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton | Qt.BackButton
            onClicked: receiveLayer.layerState.dismiss()
            onWheel: (wheel) => wheel.accepted = true
        }

        // A new text gets a fresh dialog.
        Repeater {
            objectName: "clipboardReceiveDialogs"
            model: receiveLayer.layerState.shown ? [receiveLayer.layerState.dialogKey] : []
            delegate: FocusScope {
                id: scope
                required property int modelData
                anchors.fill: parent
                focus: true
                Component.onCompleted: scope.forceActiveFocus()
                Keys.onEscapePressed: receiveLayer.layerState.dismiss()
                Keys.onBackPressed: receiveLayer.layerState.dismiss()
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Back)) {
                        event.accepted = true
                        receiveLayer.layerState.dismiss()
                    }
                }

                // Clicks on the dialog stay in it.
                MouseArea {
                    anchors.fill: dialog
                    acceptedButtons: Qt.AllButtons
                }

                ClipboardTextDialog {
                    id: dialog
                    objectName: "clipboardReceiveDialog"
                    anchors.centerIn: parent
                    room: scope.width - 2 * AppTheme.spacings.xxl
                    title: I18n.clipboardReceive.titleFromDevice({name: FrameUtils.isolated(receiveLayer.layerState.senderName)})
                    text: FrameUtils.withoutDirectionControls(receiveLayer.layerState.shownText)
                    closeLabel: I18n.common.close
                    copyLabel: I18n.common.copy
                    onCloseClicked: receiveLayer.layerState.dismiss()
                    onCopyClicked: receiveLayer.layerState.copyAndDismiss()
                }
            }
        }
    }
}
