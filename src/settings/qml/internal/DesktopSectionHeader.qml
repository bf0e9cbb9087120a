pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// The title above a group of tiles: an accent icon and the title.
Row {
    id: root
    property string icon
    property string title

    spacing: AppTheme.spacings.sm
    leftPadding: AppTheme.spacings.xs
    topPadding: AppTheme.spacings.xl
    bottomPadding: AppTheme.spacings.sm

    AppIcon {
        anchors.verticalCenter: parent.verticalCenter
        icon: root.icon
        size: 18
        color: AppTheme.semanticColors.primary
    }
    AppText {
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textStyle: AppTheme.textStyles.bodyEmphasized
    }
}
