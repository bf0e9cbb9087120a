import QtQuick
import QtQuick.Window
import Pelu.Controls
import Pelu.Frame

// The application's one window; the root application is placed into `appHost` once the
// core has started. Its background and the controls' palette follow the theme from the
// first frame.
Window {
    id: window
    readonly property alias appHost: host
    visible: false
    color: AppTheme.semanticColors.background

    Component.onCompleted: AppTheme.applyPalette(window)

    Item {
        id: host
        objectName: "appHost"
        anchors.fill: parent
    }
}
