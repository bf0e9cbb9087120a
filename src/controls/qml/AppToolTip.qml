import QtQuick
import QtQuick.Controls
import Pelu.Controls

// The theme's tool tip: plain text (names and paths from outside are never markup) in caption
// style on the inverse surface, shown after half a second.
ToolTip {
    id: control

    delay: 500
    width: Math.min(implicitWidth, 520)
    padding: AppTheme.spacings.sm
    leftPadding: AppTheme.spacings.md
    rightPadding: AppTheme.spacings.md

    contentItem: AppText {
        text: control.text
        textStyle: AppTheme.textStyles.caption
        color: AppTheme.colorScheme.onInverseSurface
        wrapMode: Text.Wrap
        clip: true
    }

    background: Rectangle {
        radius: AppTheme.radii.sm
        color: AppTheme.colorScheme.inverseSurface
    }
}
