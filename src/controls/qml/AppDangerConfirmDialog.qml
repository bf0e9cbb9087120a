import QtQuick
import QtQuick.Controls
import Pelu.Controls

// Confirmation of a destructive action. `finished(confirmed)` fires once when it closes:
// true only for the confirm button; Cancel, Escape and a click beside it give false.
AppDialog {
    id: popup
    objectName: "dangerConfirmDialog"
    property string title
    property string message
    property string confirmLabel
    property string cancelLabel
    // The kind of the cancel button (AppButton's `variant`).
    property string cancelVariant: "outlined"
    property bool confirmed: false
    signal finished(bool confirmed)

    anchors.centerIn: Overlay.overlay
    // 400 wide, or wider (up to the window) when a button label does not fit even on a row of its own.
    width: Math.min(Math.max(400, actions.minimumWidth + 2 * shell.padding),
                    (parent ? parent.width : 400) - 2 * AppTheme.spacings.lg)

    contentItem: AppDialogShell {
        id: shell
        maxWidth: popup.width
        AppDialogBadge {
            anchors.horizontalCenter: parent.horizontalCenter
            icon: AppIcons.trash
            badgeSize: 48
            iconSize: 24
            iconColor: AppTheme.semanticColors.danger
            backgroundColor: AppTheme.semanticColors.dangerSoft
        }
        Item { width: 1; height: AppTheme.spacings.lg }
        AppText {
            objectName: "dialogTitle"
            width: parent.width
            text: popup.title
            textStyle: AppTheme.textStyles.sectionTitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: AppTheme.spacings.sm }
        AppText {
            objectName: "dialogMessage"
            width: parent.width
            text: popup.message
            textStyle: AppTheme.textStyles.body
            color: AppTheme.semanticColors.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: AppTheme.spacings.xxl }
        AppDialogActions {
            id: actions
            cancelLabel: popup.cancelLabel
            cancelVariant: popup.cancelVariant
            confirmLabel: popup.confirmLabel
            destructive: true
            onCancelClicked: { popup.confirmed = false; popup.close() }
            onConfirmClicked: { popup.confirmed = true; popup.close() }
        }
    }

    onClosed: finished(confirmed)
}
