import QtQuick
import Pelu.Controls
import Pelu.I18n

// A record list that failed to load: the alert icon, the text and a retry button.
Item {
    id: root
    property string text
    signal retry()

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 480)
        spacing: AppTheme.spacings.lg
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            icon: AppIcons.circleAlert
            size: 48
            color: AppTheme.semanticColors.textSecondary
        }
        AppText {
            objectName: "recordListErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.text
            textStyle: AppTheme.textStyles.cardTitle
            color: AppTheme.semanticColors.textSecondary
        }
        AppButton {
            objectName: "recordListRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: I18n.common.retry
            onClicked: root.retry()
        }
    }
}
