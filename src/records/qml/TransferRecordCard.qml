pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n
import Pelu.Records

// One record card, sent or received, for every status: the frame around the preview section
// and, by status, the answer row, the progress row and the tail. What it shows is decided by
// TransferCards from the row's roles; a row whose status no card draws takes no space. The
// progress row alone reads `progress`, so live progress redraws only that row. The card is no
// Tab stop, but it takes the keyboard focus (ringed) from a control of its own that goes while
// holding it, such as Accept once answered (see PagedTransferRecordList); Tab goes on into it.
Item {
    id: root
    objectName: "recordCardRoot"
    property bool receive: true
    property string transferId
    property int status: 0
    property string deviceName
    property int devicePlatform: 0
    property var progress: ({})
    property string pausedBy
    property int pausedReason: -1
    property int failedReason: -1
    property var previewSection: ({})
    property TransferCardActionFlow actionFlow: null
    // Outside a navigation scope, the preview section asks for the detail page through this.
    signal openDetailsRequested()
    // Tells the list that this row draws nothing.
    signal unsupported()

    readonly property var view: root.receive
        ? TransferCards.receiveCard(root.status, root.pausedReason, root.pausedBy, root.failedReason, I18n.locale)
        : TransferCards.sendCard(root.status, root.pausedReason, root.pausedBy, root.failedReason, I18n.locale)
    readonly property string kind: view.kind
    readonly property bool drawn: kind !== "none"
    readonly property bool answers: kind === "pending" && receive
    readonly property bool showsProgress: view.showProgress === true

    function colorOf(name) {
        switch (name) {
        case "waiting": return AppTheme.semanticColors.warning
        case "active": return AppTheme.semanticColors.info
        case "success": return AppTheme.semanticColors.success
        default: return AppTheme.semanticColors.danger
        }
    }
    // The accessible name of a tail action, by its icon.
    function actionLabel(icon) {
        switch (icon) {
        case "pause": return root.receive ? I18n.records.receive.pauseTransfer : I18n.records.pauseTransfer
        case "play": return root.receive ? I18n.records.receive.continueTransfer : I18n.records.continueTransfer
        case "square": return root.receive ? I18n.records.receive.stopTransfer : I18n.records.stopTransfer
        case "x": return I18n.common.cancel
        default: return ""
        }
    }
    function act(action) {
        if (root.actionFlow && action > 0)
            root.actionFlow.run(action, root.transferId, root)
    }

    width: parent ? parent.width : implicitWidth
    implicitHeight: drawn ? frame.implicitHeight : 0
    height: implicitHeight
    visible: drawn
    onKindChanged: if (!drawn) root.unsupported()
    Component.onCompleted: if (!drawn) root.unsupported()

    TransferRecordCardFrame {
        id: frame
        objectName: "recordCard-" + root.kind
        visible: root.drawn
        focusShown: root.activeFocus
        width: root.width
        devicePlatform: root.devicePlatform
        deviceName: root.deviceName
        mutedTitle: root.view.mutedTitle === true

        TransferPreviewSection {
            id: preview
            width: parent.width
            section: root.previewSection
            cardContext: root.view.context !== undefined ? root.view.context : 0
            hasOpenDetails: true
            onOpenDetailsRequested: root.openDetailsRequested()
        }
        Item {
            objectName: "previewGap"
            width: 1
            height: root.view.gapAboveTail || 8
        }
        // The answer row, the progress row and the tail's actions are made only on the cards
        // that show them.
        AppLoader {
            id: answerRow
            objectName: "receiveAnswerRow"
            visible: root.answers
            active: root.answers
            width: parent.width
            sourceComponent: Row {
                id: answers
                width: answerRow.width
                spacing: AppTheme.spacings.md
                AppButton {
                    objectName: "rejectButton"
                    cornerRadius: AppTheme.radii.md; topPadding: 12; bottomPadding: 12; tintDuration: 200
                    textStyle: AppTheme.textStyles.body
                    width: (answers.width - answers.spacing) / 2
                    variant: "tonal"
                    iconName: "x"
                    text: I18n.records.receive.reject
                    onClicked: {
                        answerGuard.hold()
                        root.act(2)
                    }
                }
                AppButton {
                    objectName: "acceptButton"
                    cornerRadius: AppTheme.radii.md; topPadding: 12; bottomPadding: 12; tintDuration: 200
                    textStyle: AppTheme.textStyles.body
                    width: (answers.width - answers.spacing) / 2
                    variant: "filled"
                    iconName: "check"
                    text: I18n.records.receive.accept
                    onClicked: {
                        answerGuard.hold()
                        root.act(1)
                    }
                }
            }
            // The rest of a double click on Accept or Reject answers nothing more.
            PressGuard {
                id: answerGuard
                objectName: "answerGuard"
                anchors.fill: parent
                z: 1
            }
        }
        AppLoader {
            id: progressRow
            visible: root.showsProgress
            active: root.showsProgress
            width: parent.width
            sourceComponent: TransferProgressBar {
                objectName: "progressRow"
                width: progressRow.width
                progress: root.progress
                receive: root.receive
                showSpeed: root.view.showSpeed === true
            }
        }
        Item {
            width: 1
            height: root.showsProgress ? AppTheme.spacings.sm : 0
        }
        TransferCardTailInfo {
            visible: !root.answers
            width: parent.width
            height: visible ? implicitHeight : 0
            statusIcon: root.view.statusIcon || ""
            statusColor: root.colorOf(root.view.statusColor)
            title: root.view.title || ""
            subtitle: root.view.subtitle || ""
            firstIcon: root.view.firstIcon || ""
            firstColor: root.colorOf(root.view.firstColor)
            firstLabel: root.actionLabel(firstIcon)
            secondIcon: root.view.secondIcon || ""
            secondColor: root.colorOf(root.view.secondColor)
            secondLabel: root.actionLabel(secondIcon)
            onFirstTapped: root.act(root.view.firstAction)
            onSecondTapped: root.act(root.view.secondAction)
        }
    }
}
