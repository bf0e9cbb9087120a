import QtQuick
import QtQuick.Controls
import Pelu.Frame

// One entry of an AppMenu: body text, the hover tint while highlighted, dimmed when disabled.
MenuItem {
    id: control

    implicitHeight: 36
    leftPadding: AppTheme.spacings.md
    rightPadding: AppTheme.spacings.md

    contentItem: AppText {
        text: control.text
        textStyle: AppTheme.textStyles.body
        color: control.enabled ? AppTheme.semanticColors.textPrimary : AppTheme.semanticColors.textDisabled
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 172
        radius: AppTheme.radii.xs
        color: control.highlighted || control.down ? AppTheme.semanticColors.hoverOverlay : "transparent"
    }
}
