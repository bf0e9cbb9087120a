pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Frame

// The lower row of a card: status icon, title and subtitle on the left; up to two icon
// actions on the right.
Item {
    id: root
    property string statusIcon
    property color statusColor: AppTheme.semanticColors.textSecondary
    property string title
    property string subtitle
    property string firstIcon
    property color firstColor: AppTheme.semanticColors.textSecondary
    property string secondIcon
    property color secondColor: AppTheme.semanticColors.textSecondary
    signal firstTapped()
    signal secondTapped()

    implicitHeight: Math.max(44, texts.implicitHeight)
    width: parent ? parent.width : implicitWidth

    AppIcon {
        id: status
        objectName: "tailStatusIcon"
        anchors.verticalCenter: parent.verticalCenter
        size: 20
        icon: root.statusIcon
        color: root.statusColor
    }
    Column {
        id: texts
        anchors.left: status.right
        anchors.leftMargin: AppTheme.spacings.sm
        anchors.right: actions.left
        anchors.rightMargin: actions.width > 0 ? AppTheme.spacings.sm : 0
        anchors.verticalCenter: parent.verticalCenter
        AppText {
            objectName: "tailTitle"
            width: parent.width
            text: root.title
            textStyle: AppTheme.textStyles.body
            elide: Text.ElideRight
        }
        AppText {
            objectName: "tailSubtitle"
            visible: root.subtitle.length > 0
            width: parent.width
            text: root.subtitle
            textStyle: AppTheme.textStyles.caption
            color: AppTheme.semanticColors.textSecondary
            elide: Text.ElideRight
        }
    }
    Row {
        id: actions
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: AppTheme.spacings.xs
        AppLoader {
            visible: root.firstIcon.length > 0
            active: root.firstIcon.length > 0
            sourceComponent: AppIconButton {
                objectName: "tailFirstAction"
                cornerRadius: AppTheme.radii.full; tintDuration: 200
                width: 44; height: 44
                iconName: root.firstIcon
                iconSize: 20
                iconColor: root.firstColor
                onClicked: root.firstTapped()
            }
        }
        AppLoader {
            visible: root.secondIcon.length > 0
            active: root.secondIcon.length > 0
            sourceComponent: AppIconButton {
                objectName: "tailSecondAction"
                cornerRadius: AppTheme.radii.full; tintDuration: 200
                width: 44; height: 44
                iconName: root.secondIcon
                iconSize: 20
                iconColor: root.secondColor
                onClicked: root.secondTapped()
            }
        }
    }
}
