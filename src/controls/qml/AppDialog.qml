import QtQuick
import QtQuick.Controls
import Pelu.Controls

// A modal dialog over a dimmed window; its card is the `contentItem`. For the system's
// double-click interval after it opens, presses are ignored, on it and beside it: the rest of
// the double click that opened it neither closes it nor reaches its buttons.
Popup {
    id: root
    // A press beside it closes it once it has settled; Escape always does.
    property bool closesOnPressOutside: true
    readonly property bool settling: openGuard.guarding

    modal: true
    dim: true
    focus: true
    closePolicy: closesOnPressOutside && !settling ? Popup.CloseOnEscape | Popup.CloseOnPressOutside
                                                   : Popup.CloseOnEscape
    padding: 0
    background: null
    onAboutToShow: openGuard.hold()

    Overlay.modal: Rectangle { color: AppTheme.semanticColors.scrim }

    // Over the card, whatever the dialog puts there.
    property PressGuard _openGuard: PressGuard {
        id: openGuard
        objectName: "dialogOpenGuard"
        parent: root.contentItem
        anchors.fill: parent
        z: 1000000
    }
}
