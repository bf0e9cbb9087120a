import QtQuick
import Pelu.Controls

// A divider: one pixel in the border colour, horizontal unless `vertical`.
Rectangle {
    property bool vertical: false

    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1
    color: AppTheme.semanticColors.border
}
