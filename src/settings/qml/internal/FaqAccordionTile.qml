pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// One question of the accordion; its answer shows below it while expanded. Every change
// between the two animates for 220 ms. Tab reaches the question; Space or Enter toggles it.
Item {
    id: root
    property string question
    property string answer
    property bool expanded: false
    property bool compact: false
    property bool showDivider: false
    // Where the tile meets the rounded card, its tint is rounded with this radius.
    property bool roundTop: false
    property bool roundBottom: false
    property real cornerRadius: 0
    signal tapped()

    readonly property int _duration: 220
    implicitHeight: header.height + answerBox.height

    CardTileFill {
        objectName: "faqTint"
        anchors.fill: parent
        radius: root.cornerRadius
        roundTop: root.roundTop
        roundBottom: root.roundBottom
        color: Qt.rgba(AppTheme.semanticColors.accentSurface.r, AppTheme.semanticColors.accentSurface.g,
                       AppTheme.semanticColors.accentSurface.b, root.expanded ? 0.45 : 0)
        Behavior on color { ColorAnimation { duration: root._duration; easing.type: Easing.OutQuad } }
    }
    Rectangle {
        visible: root.showDivider
        x: AppTheme.spacings.lg
        width: parent.width - 2 * AppTheme.spacings.lg
        height: 1
        color: Qt.rgba(AppTheme.semanticColors.border.r, AppTheme.semanticColors.border.g,
                       AppTheme.semanticColors.border.b, 0.2)
    }

    Item {
        id: header
        objectName: "faqHeader"
        width: parent.width
        height: Math.max(26, questionText.implicitHeight) + 2 * (root.compact ? AppTheme.spacings.sm : AppTheme.spacings.md)
        AppText {
            id: questionText
            objectName: "faqQuestion"
            x: AppTheme.spacings.lg
            width: parent.width - 2 * AppTheme.spacings.lg - circle.width - AppTheme.spacings.sm
            anchors.verticalCenter: parent.verticalCenter
            text: root.question
            textStyle: AppTheme.textStyles.bodyEmphasized
            color: root.expanded ? AppTheme.semanticColors.primary : AppTheme.semanticColors.textPrimary
            wrapMode: Text.Wrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.2
        }
        Rectangle {
            id: circle
            anchors.right: parent.right
            anchors.rightMargin: AppTheme.spacings.lg
            anchors.verticalCenter: parent.verticalCenter
            width: 26
            height: 26
            radius: 13
            color: root.expanded ? AppTheme.semanticColors.accentSurface : "transparent"
            Behavior on color { ColorAnimation { duration: root._duration; easing.type: Easing.OutQuad } }
            AppIcon {
                objectName: "faqChevron"
                anchors.centerIn: parent
                icon: "chevron-down"
                size: 16
                color: root.expanded ? AppTheme.semanticColors.primary : AppTheme.semanticColors.textSecondary
                rotation: root.expanded ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: root._duration; easing.type: Easing.OutQuad } }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.tapped()
        }
        Accessible.role: Accessible.Button
        Accessible.name: root.question
        Accessible.onPressAction: root.tapped()
        activeFocusOnTab: true
        Keys.onReturnPressed: root.tapped()
        Keys.onEnterPressed: root.tapped()
        Keys.onSpacePressed: root.tapped()
        FocusRing {
            anchors.margins: 2
            shown: header.activeFocus
        }
    }

    Item {
        id: answerBox
        objectName: "faqAnswerBox"
        anchors.top: header.bottom
        width: parent.width
        height: root.expanded ? answerText.implicitHeight + AppTheme.spacings.md : 0
        opacity: root.expanded ? 1 : 0
        clip: true
        Behavior on height { NumberAnimation { duration: root._duration; easing.type: Easing.OutQuad } }
        Behavior on opacity { NumberAnimation { duration: root._duration; easing.type: Easing.OutQuad } }
        AppText {
            id: answerText
            objectName: "faqAnswer"
            x: AppTheme.spacings.lg
            width: parent.width - 2 * AppTheme.spacings.lg
            visible: root.expanded || answerBox.height > 0
            text: root.answer
            textStyle: root.compact ? AppTheme.textStyles.caption : AppTheme.textStyles.body
            color: AppTheme.semanticColors.textSecondary
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignTop
            wrapMode: Text.Wrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.55
        }
    }
}
