import QtQuick
import QtQuick.Controls
import Pelu.Frame

// The theme's buttons: "filled", "outlined" or "text"; at least 44 × 44, corners 8.
Button {
    id: control
    property string variant: "filled"
    property bool destructive: false
    property string iconName: ""

    readonly property color foreground: variant === "filled"
                                        ? (destructive ? "#FFFFFFFF" : AppTheme.semanticColors.onPrimary)
                                        : variant === "outlined" ? AppTheme.semanticColors.textPrimary
                                        : AppTheme.semanticColors.primary

    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(44, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: AppTheme.spacings.lg
    rightPadding: AppTheme.spacings.lg
    topPadding: AppTheme.spacings.sm
    bottomPadding: AppTheme.spacings.sm
    opacity: enabled ? 1 : 0.5

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: AppTheme.spacings.sm
            AppIcon {
                id: glyph
                visible: control.iconName.length > 0 && !control.destructive
                anchors.verticalCenter: parent.verticalCenter
                icon: control.iconName
                size: 16
                color: control.foreground
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, row.parent.width - (glyph.visible ? glyph.width + row.spacing : 0))
                text: control.text
                textStyle: AppTheme.textStyles.button
                color: control.foreground
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    background: Rectangle {
        radius: AppTheme.radii.sm
        color: control.variant === "filled"
               ? (control.destructive ? AppTheme.semanticColors.danger : AppTheme.semanticColors.primary)
               : "transparent"
        border.width: control.variant === "outlined" ? 1 : 0
        border.color: AppTheme.semanticColors.border
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: control.hovered || control.down
            color: control.variant === "filled"
                   ? Qt.rgba(AppTheme.semanticColors.onPrimary.r, AppTheme.semanticColors.onPrimary.g,
                             AppTheme.semanticColors.onPrimary.b, 0.12)
                   : AppTheme.semanticColors.hoverOverlay
        }
    }
}
