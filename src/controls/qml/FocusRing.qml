import QtQuick
import Pelu.Controls

// The keyboard focus ring: a 2-pixel line in the focus colour, 2 pixels outside the control
// it fills. Shown while `shown` is true (the control's `visualFocus`: focused by Tab, Backtab or
// a shortcut, not by a pointer press).
Rectangle {
    property bool shown: false
    property real controlRadius: AppTheme.radii.sm

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -4
    radius: controlRadius + 4
    color: "transparent"
    border.width: 2
    border.color: AppTheme.semanticColors.focusBorder
    visible: shown
}
