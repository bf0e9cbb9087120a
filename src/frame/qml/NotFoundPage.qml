import QtQuick
import Pelu.Controls
import Pelu.Frame

// Shown for a location that matches no route; its one action goes to "/".
Rectangle {
    id: root
    property string location
    color: AppTheme.semanticColors.background
    Column {
        anchors.centerIn: parent
        spacing: AppTheme.spacings.lg
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Page not found: " + root.location
            textStyle: AppTheme.textStyles.cardTitle
        }
        AppButton {
            objectName: "notFoundHome"
            anchors.horizontalCenter: parent.horizontalCenter
            variant: "filled"
            text: "Home"
            onClicked: AppRouter.go("/")
        }
    }
}
