import QtQuick
import Pelu.Controls

// Cancel (outlined) and confirm (filled) side by side at equal widths; when a label would be
// cut so, one above the other at the full width, confirm on top. Labels always show whole.
Item {
    id: root
    property string cancelLabel
    property string confirmLabel
    property string confirmIcon: ""
    property bool destructive: false
    property string cancelVariant: "outlined"
    signal cancelClicked()
    signal confirmClicked()

    readonly property real gap: AppTheme.spacings.md
    readonly property real widestButton: Math.max(cancelButton.implicitWidth, confirmButton.implicitWidth)
    // Side by side only when both buttons fit at equal widths.
    readonly property bool stacked: width < 2 * widestButton + gap
    // The narrowest width that shows both labels whole (stacked); a dialog is at least this wide.
    readonly property real minimumWidth: widestButton

    implicitHeight: stacked ? confirmButton.implicitHeight + AppTheme.spacings.sm + cancelButton.implicitHeight
                            : Math.max(cancelButton.implicitHeight, confirmButton.implicitHeight)
    width: parent ? parent.width : implicitWidth

    AppButton {
        id: cancelButton
        objectName: "dialogCancelButton"
        variant: root.cancelVariant
        text: root.cancelLabel
        y: root.stacked ? confirmButton.height + AppTheme.spacings.sm : 0
        width: root.stacked ? root.width : (root.width - root.gap) / 2
        onClicked: root.cancelClicked()
    }
    AppButton {
        id: confirmButton
        objectName: "dialogConfirmButton"
        variant: "filled"
        destructive: root.destructive
        iconName: root.destructive ? "" : root.confirmIcon
        text: root.confirmLabel
        x: root.stacked ? 0 : cancelButton.width + root.gap
        width: cancelButton.width
        onClicked: root.confirmClicked()
    }
}
