import QtQuick
import Pelu.Controls

// The look of one toast: a kind badge and the message, at least 220 wide.
Item {
    id: root
    property string message
    property int kind: AppToastKind.Info
    property real maxWidth: 400

    readonly property color kindColor: kind === AppToastKind.Success ? AppTheme.semanticColors.success
                                     : kind === AppToastKind.Error ? AppTheme.semanticColors.danger
                                     : kind === AppToastKind.Warning ? AppTheme.semanticColors.warning
                                     : AppTheme.semanticColors.info
    readonly property string kindIcon: kind === AppToastKind.Success ? AppIcons.circleCheck
                                     : kind === AppToastKind.Error ? AppIcons.circleAlert
                                     : kind === AppToastKind.Warning ? AppIcons.triangleAlert
                                     : AppIcons.info
    readonly property real hPadding: AppTheme.spacings.lg
    readonly property real vPadding: AppTheme.spacings.md
    readonly property real badgeSize: 20
    readonly property real fixedWidth: 2 * hPadding + badgeSize + AppTheme.spacings.sm
    readonly property real minWidth: 220

    width: Math.max(Math.min(minWidth, maxWidth), Math.min(maxWidth, fixedWidth + measure.implicitWidth))
    height: Math.max(badgeSize, label.implicitHeight) + 2 * vPadding

    BoxShadow {
        shadows: AppTheme.shadows.toast
        radius: body.radius
    }

    Rectangle {
        id: body
        anchors.fill: parent
        color: AppTheme.semanticColors.surface
        radius: AppTheme.radii.md
        border.width: 1
        border.color: AppTheme.dark ? AppTheme.semanticColors.borderStrong : AppTheme.semanticColors.border

        AppDialogBadge {
            id: badge
            x: root.hPadding
            anchors.verticalCenter: parent.verticalCenter
            badgeSize: root.badgeSize
            iconSize: 12
            icon: root.kindIcon
            iconColor: root.kindColor
            backgroundColor: Qt.rgba(root.kindColor.r, root.kindColor.g, root.kindColor.b, AppTheme.dark ? 0.16 : 0.12)
        }

        AppText {
            id: label
            objectName: "toastMessage"
            anchors.left: badge.right
            anchors.leftMargin: AppTheme.spacings.sm
            anchors.right: parent.right
            anchors.rightMargin: root.hPadding
            anchors.verticalCenter: parent.verticalCenter
            text: root.message
            textStyle: AppTheme.textStyles.caption
            wrapMode: Text.Wrap
            clip: true
        }
    }

    // Measures the message on one line to let the box shrink to it.
    AppText {
        id: measure
        visible: false
        text: root.message
        textStyle: AppTheme.textStyles.caption
    }
}
