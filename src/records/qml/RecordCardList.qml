pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n
import Pelu.Records

// The card list of the Sent or the Received page over its record list model. Each card sits in
// a navigation scope that pushes the transfer's detail page. The Received list can bring one
// transfer into view (`focusTransferId`): once listed and built, it is scrolled to 12 % from
// the top and briefly ringed.
Item {
    id: root
    property var model: null
    property bool receive: true
    property string keyPrefix: receive ? "desktop-receive" : "desktop-send"
    property string focusTransferId: ""
    property TransferCardActionFlow actionFlow: null
    property real itemSpacing: 10
    property real bottomPadding: 16
    readonly property alias paged: paged

    property string highlightedId: ""
    property real revealProgress: 0
    property string _pendingFocus: ""
    property bool _focusDone: true
    property bool _focusScheduled: false

    function resetFocus() {
        root._pendingFocus = root.focusTransferId
        root._focusDone = root.focusTransferId.length === 0
        root._focusScheduled = false
        scrollAnimation.stop()
        reveal.stop()
        root.revealProgress = 0
        root.highlightedId = ""
    }
    function scheduleFocus() {
        if (!root.receive || root._pendingFocus.length === 0 || root._focusDone || root._focusScheduled)
            return
        if (!(paged.phase === 1 || paged.phase === 2) || root.model.rowOfId(root._pendingFocus) < 0)
            return
        root._focusScheduled = true
        focusStep.restart()
    }
    function bringFocusIntoView() {
        root._focusScheduled = false
        if (!root.visible)
            return
        root._focusDone = true
        const list = paged.listView
        // Lays out the rows of the current state first; rows beyond the built part stay unbuilt.
        list.forceLayout()
        const item = list.itemAtIndex(root.model.rowOfId(root._pendingFocus))
        if (!item)
            return
        const target = item.y - 0.12 * list.height
        const maxY = Math.max(list.originY, list.contentHeight + list.originY + list.bottomMargin - list.height)
        scrollAnimation.to = Math.max(list.originY, Math.min(target, maxY))
        scrollAnimation.start()
    }

    onFocusTransferIdChanged: resetFocus()
    Component.onCompleted: resetFocus()

    Connections {
        target: root.model
        function onStatusChanged() { root.scheduleFocus() }
        function onRowsInserted() { root.scheduleFocus() }
    }

    // Runs the focus after the current state is laid out.
    Timer {
        id: focusStep
        interval: 0
        onTriggered: root.bringFocusIntoView()
    }
    NumberAnimation {
        id: scrollAnimation
        target: paged.listView
        property: "contentY"
        duration: 320
        easing.type: Easing.OutCubic
        onFinished: {
            if (!root.visible)
                return
            root.highlightedId = root._pendingFocus
            reveal.start()
        }
    }
    NumberAnimation {
        id: reveal
        target: root
        property: "revealProgress"
        from: 0
        to: 1
        duration: 1640
        onFinished: root.highlightedId = ""
    }

    PagedTransferRecordList {
        id: paged
        anchors.fill: parent
        model: root.model
        keyPrefix: root.keyPrefix
        itemSpacing: root.itemSpacing
        bottomPadding: root.bottomPadding
        errorView: RecordListErrorView {
            text: root.receive ? I18n.records.receive.loadFailedRetry : I18n.records.loadFailedRetry
            onRetry: root.model.loadRecords()
        }
        emptyView: EmptyStatePanel {
            variant: root.receive ? "received" : "sent"
            title: root.receive ? I18n.records.receive.emptyTitle : I18n.records.emptySentTitle
            message: root.receive ? I18n.records.receive.emptyMessage : I18n.records.emptySentMessageDesktop
        }
        delegate: Item {
            id: row
            required property int index
            required property string transferId
            required property int status
            required property string deviceName
            required property int devicePlatform
            required property var progress
            required property string pausedBy
            required property int pausedReason
            required property int failedReason
            required property var previewSection

            objectName: root.keyPrefix + "-item-" + transferId
            // Takes the keyboard focus of a control of this card that goes.
            readonly property Item focusHolder: card
            width: ListView.view ? ListView.view.width : 0
            height: card.drawn ? wrapper.height + paged.spacingAfter(index) : 0

            FocusRevealCardWrapper {
                id: wrapper
                active: root.highlightedId.length > 0 && root.highlightedId === row.transferId
                progress: active ? root.revealProgress : 0

                TransferDetailsNavigationScope {
                    objectName: (root.receive ? "desktop-receive-row-" : "desktop-send-row-") + row.transferId
                    onOpenCategoryRequested: (category) => Navigator.pushTransferDetail(row.transferId, category)

                    TransferRecordCard {
                        id: card
                        receive: root.receive
                        transferId: row.transferId
                        status: row.status
                        deviceName: row.deviceName
                        devicePlatform: row.devicePlatform
                        progress: row.progress
                        pausedBy: row.pausedBy
                        pausedReason: row.pausedReason
                        failedReason: row.failedReason
                        previewSection: row.previewSection
                        actionFlow: root.actionFlow
                        onOpenDetailsRequested: Navigator.pushTransferDetail(row.transferId, 0)
                        onUnsupported: root.model.logUnsupportedRow(row.transferId)
                    }
                }
            }
        }
    }
}
