import QtQuick
import Pelu.Controls
import Pelu.Frame
import Pelu.I18n

// "N pending": the prompts waiting behind the shown one.
Rectangle {
    id: badge
    property int count: 0

    implicitWidth: label.implicitWidth + 2 * AppTheme.spacings.sm
    implicitHeight: label.implicitHeight + AppTheme.spacings.xs
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: AppTheme.semanticColors.surfaceMuted
    border.width: 1
    border.color: AppTheme.semanticColors.border

    AppText {
        id: label
        objectName: "pendingBadgeText"
        anchors.centerIn: parent
        text: I18n.desktopShell.pendingCount({count: badge.count})
        textStyle: AppTheme.textStyles.overline
        color: AppTheme.semanticColors.textSecondary
    }
}
