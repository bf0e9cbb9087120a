import QtQuick
import Pelu.Records

// The footer of a record list: three placeholder cards while the next page loads. It follows
// the status of its list's model.
Item {
    id: footer
    readonly property bool loading: ListView.view !== null && ListView.view.model !== null
                                    && ListView.view.model.status === 1
    objectName: ListView.view ? ListView.view.objectName.replace(/-list$/, "-loading-footer") : ""
    width: ListView.view ? ListView.view.width : 0
    height: loading ? skeleton.implicitHeight : 0
    visible: loading

    TransferRecordListSkeleton {
        id: skeleton
        width: parent.width
        wideLayout: true
        itemCount: 3
        embedded: true
        itemSpacing: 12
    }
}
