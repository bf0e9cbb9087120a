import QtQuick
import Pelu.Controls
import Pelu.I18n

// "Received" in the success colours, or "Not received" in the danger (failed) or info
// (cancelled) colours.
Rectangle {
    id: root
    property bool received: false
    property bool failedReceive: false
    readonly property color tone: received ? AppTheme.semanticColors.success
                                : failedReceive ? AppTheme.semanticColors.danger
                                : AppTheme.semanticColors.info

    objectName: received ? "transfer-detail-status-received" : "transfer-detail-status-not-received"
    implicitWidth: label.implicitWidth + 2 * AppTheme.spacings.sm
    implicitHeight: label.implicitHeight + 2
    radius: AppTheme.radii.full
    color: received ? AppTheme.semanticColors.successSoft
         : failedReceive ? AppTheme.semanticColors.dangerSoft
         : AppTheme.semanticColors.infoSoft

    AppText {
        id: label
        anchors.centerIn: parent
        text: root.received ? I18n.transferDetail.received : I18n.transferDetail.notReceived
        textStyle: AppTheme.textStyles.overline
        color: root.tone
    }
}
