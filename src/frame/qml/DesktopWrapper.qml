import QtQuick
import Pelu.Frame
import Pelu.Transfer

// Wraps every page: the toast layer over the received-clipboard layer over the content. Put
// the content into `contentParent`.
Item {
    id: wrapper
    readonly property alias contentParent: clipboardLayer.contentParent

    ToastLayer {
        anchors.fill: parent

        ClipboardReceiveDialogLayer {
            id: clipboardLayer
            objectName: "clipboardReceiveLayer"
            anchors.fill: parent
        }
    }
}
