pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls

// One entry of an AppMenu: an optional leading icon and the body text, the hover tint while
// highlighted, the danger colour for destructive entries, dimmed when disabled. An entry of a
// one-of-several `choice` keeps room for a check mark at its end and draws it while `checked`
// (set it from the holder; the entry does not toggle itself). The focus ring shows while the
// entry has the keyboard focus from Tab or Backtab.
MenuItem {
    id: control

    property string iconName
    property bool danger: false
    property bool choice: false
    readonly property color contentColor: !control.enabled ? AppTheme.semanticColors.textDisabled
                                          : control.danger ? AppTheme.semanticColors.danger
                                          : AppTheme.semanticColors.textPrimary
    readonly property real checkSize: 16
    // The width that shows the whole label (the label is cut to the width the menu gives).
    readonly property real fullWidth: leftPadding + rightPadding + label.implicitWidth
                                      + (iconName.length > 0 ? 16 + AppTheme.spacings.sm : 0)

    implicitHeight: 36
    leftPadding: AppTheme.spacings.md
    rightPadding: AppTheme.spacings.md + (control.choice ? control.checkSize + AppTheme.spacings.sm : 0)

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
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (control.iconName.length > 0 ? 16 + parent.spacing : 0)
            text: control.text
            textStyle: AppTheme.textStyles.body
            color: control.contentColor
            elide: Text.ElideRight
        }
    }

    indicator: AppIcon {
        objectName: "menuItemCheck"
        x: control.width - AppTheme.spacings.md - width
        y: (control.height - height) / 2
        visible: control.choice && control.checked
        icon: AppIcons.check
        size: control.checkSize
        color: AppTheme.semanticColors.primary
    }

    background: Rectangle {
        implicitWidth: 172
        radius: AppTheme.radii.xs
        color: control.enabled && (control.highlighted || control.down) ? AppTheme.semanticColors.hoverOverlay
                                                                          : "transparent"
        FocusRing {
            anchors.margins: 0
            shown: control.visualFocus
            controlRadius: 0
            radius: AppTheme.radii.xs
        }
    }
}
