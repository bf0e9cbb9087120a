pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// The lower row of a card: status icon, title and subtitle on the left; up to two icon
// actions on the right. An action that was just tapped, or that just came or changed in its
// place (Pause turning into Resume), ignores presses for a double click's time and reads as
// off meanwhile, so the rest of a double click does not run what took its place.
Item {
    id: root
    property string statusIcon
    property color statusColor: AppTheme.semanticColors.textSecondary
    property string title
    property string subtitle
    property string firstIcon
    property color firstColor: AppTheme.semanticColors.textSecondary
    // What assistive tools call each action.
    property string firstLabel
    property string secondIcon
    property color secondColor: AppTheme.semanticColors.textSecondary
    property string secondLabel
    signal firstTapped()
    signal secondTapped()

    // Changes after the tail is made; the icons it is made with take presses at once.
    property bool _made: false
    Component.onCompleted: _made = true
    onFirstIconChanged: if (_made) firstGuard.hold()
    onSecondIconChanged: if (_made) secondGuard.hold()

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
                enabled: !firstGuard.guarding
                iconName: root.firstIcon
                iconSize: 20
                iconColor: root.firstColor
                Accessible.name: root.firstLabel
                onClicked: {
                    firstGuard.hold()
                    root.firstTapped()
                }
            }
            PressGuard {
                id: firstGuard
                objectName: "tailFirstGuard"
                anchors.fill: parent
                z: 1
            }
        }
        AppLoader {
            visible: root.secondIcon.length > 0
            active: root.secondIcon.length > 0
            sourceComponent: AppIconButton {
                objectName: "tailSecondAction"
                cornerRadius: AppTheme.radii.full; tintDuration: 200
                width: 44; height: 44
                enabled: !secondGuard.guarding
                iconName: root.secondIcon
                iconSize: 20
                iconColor: root.secondColor
                Accessible.name: root.secondLabel
                onClicked: {
                    secondGuard.hold()
                    root.secondTapped()
                }
            }
            PressGuard {
                id: secondGuard
                objectName: "tailSecondGuard"
                anchors.fill: parent
                z: 1
            }
        }
    }
}
