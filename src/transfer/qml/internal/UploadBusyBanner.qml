import QtQuick
import Pelu.Controls

// "Processing …" under the drop zone, shown only once the work lasts 400 ms and then at least
// 300 ms; its height change animates over 160 ms.
Item {
    id: banner
    objectName: "uploadBusyBanner"
    property bool busy: false
    property string text

    readonly property bool showing: gate.showBusy

    clip: true
    height: showing ? 36 : 0
    visible: height > 0
    Behavior on height { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }

    DelayedBusyBuilder {
        id: gate
        busy: banner.busy
        showDelay: 400
        minimumShowTime: 300
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.spacings.md
        anchors.verticalCenter: parent.verticalCenter
        spacing: AppTheme.spacings.sm
        AppProgressRing {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            visible: banner.showing
            color: AppTheme.semanticColors.textSecondary
        }
        AppText {
            objectName: "uploadBusyText"
            anchors.verticalCenter: parent.verticalCenter
            text: banner.text
            textStyle: AppTheme.textStyles.caption
            color: AppTheme.semanticColors.textSecondary
        }
    }
}
