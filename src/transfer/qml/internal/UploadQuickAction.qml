import QtQuick
import QtQuick.Controls
import Pelu.Controls

// One quick action of the drop zone: a 44 × 44 icon button whose label shows as a tooltip.
AppIconButton {
    id: action
    property string label

    width: 44
    height: 44
    iconSize: 18
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered
    ToolTip.text: label
    ToolTip.delay: 120
}
