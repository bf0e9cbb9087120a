import QtQuick
import Pelu.Controls

// A filled circle with an icon in its centre.
Rectangle {
    id: root
    property string icon
    property color iconColor: AppTheme.semanticColors.textPrimary
    property color backgroundColor: AppTheme.semanticColors.surfaceMuted
    property real badgeSize: 48
    property real iconSize: 24

    width: badgeSize
    height: badgeSize
    radius: badgeSize / 2
    color: backgroundColor

    AppIcon {
        anchors.centerIn: parent
        icon: root.icon
        size: root.iconSize
        color: root.iconColor
    }
}
