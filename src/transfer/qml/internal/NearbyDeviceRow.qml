pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n

// One device of the nearby-devices card: platform icon, name, online/offline status and the
// check mark while selected. 58 high. Tab reaches it (it takes no focus from a click), and Space
// or Enter then taps it.
Rectangle {
    id: row
    property string rowDeviceId
    property string deviceName
    property bool online: false
    property int platformCode: 0
    property bool isSelected: false
    property color checkColor: AppTheme.semanticColors.primary

    signal tapped()
    // The pointer in the row's coordinates.
    signal secondaryTapped(point position)

    objectName: "deviceRow:" + rowDeviceId
    height: 58
    radius: AppTheme.radii.md
    color: isSelected ? AppTheme.surfaces.cardSelected : AppTheme.surfaces.card
    border.width: 1
    border.color: isSelected ? AppTheme.semanticColors.primary : AppTheme.surfaces.cardBorder

    Accessible.role: Accessible.Button
    Accessible.name: deviceName
    Accessible.checkable: true
    Accessible.checked: isSelected
    Accessible.onPressAction: row.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: row.tapped()
    Keys.onEnterPressed: row.tapped()
    Keys.onSpacePressed: row.tapped()

    FocusRing {
        shown: row.activeFocus
        controlRadius: row.radius
    }

    Item {
        id: iconBox
        width: 48
        height: 48
        x: 5
        anchors.verticalCenter: parent.verticalCenter
        AppIcon {
            anchors.centerIn: parent
            icon: FrameUtils.platformIcon(row.platformCode)
            size: 24
            color: AppTheme.semanticColors.textSecondary
        }
    }

    Column {
        anchors.left: iconBox.right
        anchors.leftMargin: AppTheme.spacings.xs
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacings.md
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        PeerText {
            objectName: "deviceName"
            width: parent.width
            peerText: row.deviceName
            textStyle: AppTheme.textStyles.bodyEmphasized
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Row {
            spacing: AppTheme.spacings.xs
            readonly property color statusColor: row.online ? AppTheme.semanticColors.success
                                                            : AppTheme.semanticColors.danger
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: parent.statusColor
            }
            AppText {
                objectName: "deviceStatus"
                anchors.verticalCenter: parent.verticalCenter
                text: row.online ? I18n.home.statusOnline : I18n.home.statusOffline
                textStyle: AppTheme.textStyles.caption
                color: parent.statusColor
            }
            AppIcon {
                objectName: "deviceSelectedMark"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.isSelected
                icon: "circle-check"
                size: 14
                color: row.checkColor
            }
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function(mouse) {
            if (mouse.button === Qt.RightButton)
                row.secondaryTapped(Qt.point(mouse.x, mouse.y))
            else
                row.tapped()
        }
    }
}
