import QtQuick
import Pelu.Frame

// Cancel (outlined) and confirm (filled) side by side, equal widths.
Item {
    id: root
    property string cancelLabel
    property string confirmLabel
    property string confirmIcon: ""
    property bool destructive: false
    property string cancelVariant: "outlined"
    signal cancelClicked()
    signal confirmClicked()

    implicitHeight: Math.max(cancelButton.implicitHeight, confirmButton.implicitHeight)
    width: parent ? parent.width : implicitWidth

    AppButton {
        id: cancelButton
        objectName: "dialogCancelButton"
        variant: root.cancelVariant
        text: root.cancelLabel
        width: (root.width - AppTheme.spacings.md) / 2
        onClicked: root.cancelClicked()
    }
    AppButton {
        id: confirmButton
        objectName: "dialogConfirmButton"
        variant: "filled"
        destructive: root.destructive
        iconName: root.destructive ? "" : root.confirmIcon
        text: root.confirmLabel
        x: cancelButton.width + AppTheme.spacings.md
        width: cancelButton.width
        onClicked: root.confirmClicked()
    }
}
