import QtQuick
import Pelu.Controls
import Pelu.I18n

// The application's icon, 28 × 28 with its corners clipped to radius 7, and its name.
Item {
    id: root
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 2 * AppTheme.spacings.xs

    Row {
        id: row
        y: AppTheme.spacings.xs
        spacing: AppTheme.spacings.sm + 2

        RoundedImage {
            id: appIcon
            objectName: "brandIcon"
            width: 28
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            source: ":/assets/startup/app_icon.png"
            radius: 7
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: I18n.app.title
            textStyle: AppTheme.textStyles.sectionTitle
            font.pixelSize: 20
            font.weight: 800
            font.letterSpacing: -0.3
        }
    }
}
