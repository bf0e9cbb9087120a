import QtQuick
import QtQuick.Controls
import Pelu.Frame

// One entry of an AppMenu: an optional leading icon and the body text, the hover tint while
// highlighted, the danger colour for destructive entries, dimmed when disabled.
MenuItem {
    id: control

    property string iconName
    property bool danger: false
    readonly property color contentColor: !control.enabled ? AppTheme.semanticColors.textDisabled
                                          : control.danger ? AppTheme.semanticColors.danger
                                          : AppTheme.semanticColors.textPrimary

    implicitHeight: 36
    leftPadding: AppTheme.spacings.md
    rightPadding: AppTheme.spacings.md

    contentItem: Row {
        spacing: AppTheme.spacings.sm

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.iconName.length > 0
            icon: control.iconName
            size: 16
            color: control.contentColor
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (control.iconName.length > 0 ? 16 + parent.spacing : 0)
            text: control.text
            textStyle: AppTheme.textStyles.body
            color: control.contentColor
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        implicitWidth: 172
        radius: AppTheme.radii.xs
        color: control.highlighted || control.down ? AppTheme.semanticColors.hoverOverlay : "transparent"
    }
}
