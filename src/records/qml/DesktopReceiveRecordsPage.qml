import QtQuick
import Pelu.Controls
import Pelu.Records
import "internal"

// The Received page (route "receive"): its own record list holder, made with the page and
// closed when the page goes; `focusTransferId` (decimal, "" for none) is brought into view
// once listed.
AppPage {
    id: page
    objectName: "desktopReceiveRecordsPage"
    property string focusTransferId: ""
    readonly property alias records: records

    // The lint of Qt 6.4 does not see the model's properties on its C++ base class.
    // qmllint disable
    ReceiveRecordListModel {
        id: records
    }
    Component.onCompleted: records.init()
    // qmllint enable

    RecordsPageLayout {
        anchors.fill: parent
        model: records
        receive: true
        focusTransferId: page.focusTransferId
    }
}
