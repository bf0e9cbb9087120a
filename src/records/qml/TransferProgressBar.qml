import QtQuick
import Pelu.Frame
import Pelu.I18n
import Pelu.Records

// The progress row of a moving or paused card: the bar with its percentage, then sizes, speed
// and time left. `progress` is the row's progress map; the texts are decided in C++.
Column {
    id: root
    property var progress: ({})
    property bool receive: true
    property bool showSpeed: true
    readonly property var view: TransferCards.progress(root.progress, root.receive, root.showSpeed, I18n.locale)
    readonly property string percentText: view.percentText
    readonly property string detailText: view.detail
    property real shownRatio: view.ratio
    property bool _built: false

    spacing: AppTheme.spacings.sm
    height: visible ? implicitHeight : 0
    Component.onCompleted: _built = true

    Behavior on shownRatio {
        enabled: root._built
        NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
    }

    Item {
        width: root.width
        height: Math.max(8, percent.implicitHeight)

        Rectangle {
            id: track
            objectName: "progressTrack"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - percent.width - AppTheme.spacings.md
            height: 8
            radius: 8
            color: AppTheme.semanticColors.surfaceStrong
            Rectangle {
                objectName: "progressFill"
                width: parent.width * root.shownRatio
                height: parent.height
                radius: 8
                color: AppTheme.semanticColors.info
            }
        }
        AppText {
            id: percent
            objectName: "progressPercent"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.percentText
            textStyle: AppTheme.textStyles.cardTitle
        }
    }
    AppText {
        objectName: "progressDetail"
        width: root.width
        text: root.detailText
        textStyle: AppTheme.textStyles.caption
        color: AppTheme.semanticColors.textSecondary
        elide: Text.ElideRight
    }
}
