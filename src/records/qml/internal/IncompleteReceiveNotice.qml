import QtQuick
import Pelu.Controls
import Pelu.I18n

// The notice of a receive that did not finish: danger colours when it failed, info colours when
// it was cancelled.
Rectangle {
    id: root
    property bool failed: false
    readonly property color tone: failed ? AppTheme.semanticColors.danger : AppTheme.semanticColors.info

    objectName: "transferDetailIncompleteNotice"
    implicitHeight: Math.max(icon.height, message.implicitHeight) + 2 * AppTheme.spacings.md
    height: implicitHeight
    radius: AppTheme.radii.md
    color: failed ? AppTheme.semanticColors.dangerSoft : AppTheme.semanticColors.infoSoft

    AppIcon {
        id: icon
        x: AppTheme.spacings.md
        anchors.verticalCenter: parent.verticalCenter
        size: 18
        icon: root.failed ? "circle-alert" : "info"
        color: root.tone
    }
    AppText {
        id: message
        anchors.left: icon.right
        anchors.leftMargin: AppTheme.spacings.sm
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacings.md
        anchors.verticalCenter: parent.verticalCenter
        text: root.failed ? I18n.transferDetail.receiveFailedNotice : I18n.transferDetail.receiveCanceledNotice
        textStyle: AppTheme.textStyles.caption
        color: root.tone
        wrapMode: Text.Wrap
    }
}
