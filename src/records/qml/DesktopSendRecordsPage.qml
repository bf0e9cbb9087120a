import QtQuick
import Pelu.Controls
import Pelu.Records
import "internal"

// The Sent page (route "send"): its own record list holder, made with the page and closed
// when the page goes.
AppPage {
    id: page
    objectName: "desktopSendRecordsPage"
    readonly property alias records: records

    // The lint of Qt 6.4 does not see the model's properties on its C++ base class.
    // qmllint disable
    SendRecordListModel {
        id: records
    }
    Component.onCompleted: records.init()
    // qmllint enable

    RecordsPageLayout {
        anchors.fill: parent
        model: records
        receive: false
    }
}
