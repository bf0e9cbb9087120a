import QtQuick
import Pelu.Controls

// "7 more files": closes a preview list whose record holds more than it lists. Tab reaches it;
// Space or Enter taps it.
Item {
    id: root
    property string text
    signal tapped()

    width: parent ? parent.width : implicitWidth
    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()

    Rectangle {
        anchors.fill: parent
        radius: AppTheme.radii.sm
        color: mouse.containsMouse || mouse.pressed ? AppTheme.semanticColors.hoverOverlay : "transparent"
    }
    FocusRing {
        anchors.margins: 2
        shown: root.activeFocus
    }
    AppText {
        objectName: "transferPreviewRemainingText"
        x: AppTheme.spacings.md
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - x - chevron.width - AppTheme.spacings.md
        text: root.text
        textStyle: AppTheme.textStyles.body
        color: AppTheme.semanticColors.textSecondary
        elide: Text.ElideRight
    }
    AppIcon {
        id: chevron
        objectName: "transfer-preview-remaining-chevron"
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacings.sm
        anchors.verticalCenter: parent.verticalCenter
        size: 18
        icon: "chevron-right"
        color: AppTheme.semanticColors.textSecondary
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
