import QtQuick
import QtQuick.Controls
import Pelu.Controls

// The theme's text field: filled with the input fill, 8-pixel corners with an outline in the
// border colour (the focus colour at 1.6 while focused), the hint in the tertiary text colour,
// insets 14 × 12, body text; the focus ring while it has the keyboard focus from Tab or Backtab.
TextField {
    id: control

    implicitWidth: 240
    implicitHeight: Math.max(44, contentHeight + topPadding + bottomPadding)
    leftPadding: AppTheme.spacings.fieldPaddingHorizontal
    rightPadding: AppTheme.spacings.fieldPaddingHorizontal
    topPadding: AppTheme.spacings.fieldPaddingVertical
    bottomPadding: AppTheme.spacings.fieldPaddingVertical
    selectByMouse: true

    color: AppTheme.semanticColors.textPrimary
    placeholderTextColor: AppTheme.semanticColors.textTertiary
    selectionColor: AppTheme.semanticColors.selectionTint
    selectedTextColor: AppTheme.semanticColors.textPrimary
    font.pixelSize: AppTheme.textStyles.body.size
    font.weight: AppTheme.textStyles.body.weight
    verticalAlignment: TextInput.AlignVCenter
    opacity: enabled ? 1 : 0.5

    background: Rectangle {
        radius: AppTheme.radii.sm
        color: AppTheme.semanticColors.inputFill
        border.width: control.activeFocus ? 1.6 : 1
        border.color: control.activeFocus ? AppTheme.semanticColors.focusBorder : AppTheme.semanticColors.border
        FocusRing {
            shown: control.activeFocus
                   && (control.focusReason === Qt.TabFocusReason || control.focusReason === Qt.BacktabFocusReason)
        }
    }
}
