pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n
import Pelu.Transfer

// Lies over the page content and shows the newest clipboard text a peer sent, in a dialog over
// a dimmed window, until the user copies or dismisses it. Put the content into `contentParent`.
// Like an `AppDialog`, it ignores presses for the system's double-click interval after it opens,
// on it and beside it: the rest of a double click on the page as a text arrives reaches nothing.
Item {
    id: receiveLayer
    default property alias content: contentArea.data
    readonly property alias contentParent: contentArea
    readonly property alias settling: openGuard.guarding
    // The layer's state; tests hand in one of their own before it starts.
    property ClipboardReceiveDialogLayerState layerState: ownState

    ClipboardReceiveDialogLayerState { id: ownState }

    // The hold runs again from the frame that first draws the dialog: making it the first time
    // can take a while.
    property bool _holdOnNextFrame: false
    Connections {
        target: receiveLayer.Window.window
        enabled: receiveLayer._holdOnNextFrame
        function onAfterAnimating() {
            receiveLayer._holdOnNextFrame = false
            openGuard.hold()
        }
    }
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
        // Held when it opens, not when a newer text takes the place of a shown one: the pointer
        // is on the dialog then, and a flood of texts must not keep it from its buttons.
        onVisibleChanged: {
            if (visible) {
                openGuard.hold()
                receiveLayer._holdOnNextFrame = true
            }
        }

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

        // Over the scrim and the dialog; keys still reach the dialog (Escape closes it at once).
        PressGuard {
            id: openGuard
            objectName: "clipboardReceiveOpenGuard"
            anchors.fill: parent
            z: 1
        }
    }
}
