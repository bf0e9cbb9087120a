pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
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
        // The percentage in tabular figures: every digit takes the width of the widest one, so
        // the text does not jitter while it counts.
        Row {
            id: percent
            objectName: "progressPercent"
            readonly property string text: root.percentText
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text

            Repeater {
                model: percent.text.split("")
                AppText {
                    required property string modelData
                    Accessible.ignored: true
                    width: /[0-9]/.test(modelData) ? digits.figureWidth : implicitWidth
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData
                    textStyle: AppTheme.textStyles.cardTitle
                }
            }
        }
        FontMetrics {
            id: digits
            readonly property real figureWidth: Math.max(advanceWidth("0"), advanceWidth("1"), advanceWidth("2"),
                                                         advanceWidth("3"), advanceWidth("4"), advanceWidth("5"),
                                                         advanceWidth("6"), advanceWidth("7"), advanceWidth("8"),
                                                         advanceWidth("9"))
            font.pixelSize: AppTheme.textStyles.cardTitle.size
            font.weight: AppTheme.textStyles.cardTitle.weight
            font.letterSpacing: AppTheme.textStyles.cardTitle.letterSpacing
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
