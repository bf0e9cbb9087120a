import QtQuick
import Pelu.Controls

// The frame of every record card: the other device's platform icon and name above the body;
// `focusShown` rings it (CardContainer).
CardContainer {
    id: root
    property int devicePlatform: 0
    property string deviceName
    property bool mutedTitle: false
    default property alias body: bodyColumn.data

    // The two spacing values below are attached ones, which qmllint 6.4 looks up on the scope type.
    Item {
        width: parent.width
        height: Math.max(16, name.implicitHeight)
        AppIcon {
            id: platformIcon
            anchors.verticalCenter: parent.verticalCenter
            size: 16
            icon: AppIcons.platformIcon(root.devicePlatform)
            color: AppTheme.semanticColors.primary
        }
        PeerText {
            id: name
            objectName: "cardDeviceName"
            anchors.left: platformIcon.right
            anchors.leftMargin: AppTheme.spacings.sm
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            peerText: root.deviceName
            textStyle: AppTheme.textStyles.cardTitle
            font.pixelSize: TransferCardSpacingScope.titleFontSize // qmllint disable
            color: root.mutedTitle ? AppTheme.semanticColors.textSecondary : AppTheme.semanticColors.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Item { width: 1; height: TransferCardSpacingScope.headerGap } // qmllint disable
    Column {
        id: bodyColumn
        width: parent.width
    }
}
