import QtQuick
import Pelu.Controls
import Pelu.Files
import Pelu.I18n

// The end of the list while a further page loads (a spinner) or after it failed (Retry).
Item {
    id: root
    property bool loading: false
    signal retry()

    implicitHeight: 56

    BusySpinner {
        anchors.centerIn: parent
        width: 20
        height: 20
        visible: root.loading
    }
    AppButton {
        objectName: "transferDetailTailRetry"
        anchors.centerIn: parent
        visible: !root.loading
        variant: "text"
        text: I18n.common.retry
        onClicked: root.retry()
    }
}
