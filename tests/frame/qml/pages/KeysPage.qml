import QtQuick
import Pelu.Controls

// A page whose own keys need the focus: it takes it when made, as the Transfer page does.
AppPage {
    objectName: "keysPage"
    FocusScope {
        id: keys
        objectName: "keysScope"
        anchors.fill: parent
        focus: true
    }
    Component.onCompleted: keys.forceActiveFocus()
}
