pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.I18n

// Explains that received media stayed out of the photo library for want of access. "Open
// settings" is the default action (Enter); `finished(openSettings)` fires once when it closes.
AppDialog {
    id: popup
    property bool openSettingsChosen: false
    signal finished(bool openSettings)

    closesOnPressOutside: false
    anchors.centerIn: Overlay.overlay
    width: Math.min(400, (parent ? parent.width : 400) - 2 * AppTheme.spacings.lg)

    function chooseSettings() {
        popup.openSettingsChosen = true
        popup.close()
    }

    contentItem: AppDialogShell {
        maxWidth: popup.width
        focus: true
        Keys.onReturnPressed: popup.chooseSettings()
        Keys.onEnterPressed: popup.chooseSettings()

        AppDialogBadge {
            anchors.horizontalCenter: parent.horizontalCenter
            icon: AppIcons.triangleAlert
            badgeSize: 48
            iconSize: 24
            iconColor: AppTheme.semanticColors.warning
            backgroundColor: AppTheme.semanticColors.warningSoft
        }
        Item { width: 1; height: AppTheme.spacings.lg }
        AppText {
            objectName: "dialogTitle"
            width: parent.width
            text: I18n.records.receive.galleryPermissionTitle
            textStyle: AppTheme.textStyles.sectionTitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: AppTheme.spacings.sm }
        AppText {
            objectName: "dialogMessage"
            width: parent.width
            text: I18n.records.receive.galleryPermissionMessage
            textStyle: AppTheme.textStyles.body
            color: AppTheme.semanticColors.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: AppTheme.spacings.xxl }
        AppDialogActions {
            cancelLabel: I18n.records.receive.later
            confirmLabel: I18n.records.receive.openSettings
            onCancelClicked: popup.close()
            onConfirmClicked: popup.chooseSettings()
        }
    }

    onClosed: finished(openSettingsChosen)
}
