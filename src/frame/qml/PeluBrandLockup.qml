import QtQuick
import Pelu.Frame
import Pelu.I18n

// The application's icon (its artwork has the rounded corners of radius 7 at 28 px) and name.
Item {
    id: root
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 2 * AppTheme.spacings.xs

    Row {
        id: row
        y: AppTheme.spacings.xs
        spacing: AppTheme.spacings.sm + 2

        Image {
            id: appIcon
            width: 28
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/assets/startup/app_icon.png"
            sourceSize: Qt.size(Math.ceil(28 * Screen.devicePixelRatio), Math.ceil(28 * Screen.devicePixelRatio))
            fillMode: Image.PreserveAspectCrop
            smooth: true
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
