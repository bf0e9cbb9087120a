import QtQuick
import Pelu.Controls
import Pelu.Records

// The body of the Sent and Received pages: page padding, a centred column at most 860 wide
// with the record pages' card spacing, and the card list. Stop confirmations of the cards
// open the shared danger dialog.
Item {
    id: root
    property var model: null
    property bool receive: true
    property string focusTransferId: ""
    property alias actionFlow: flow
    readonly property alias cardList: cardList

    TransferCardActionFlow {
        id: flow
        onConfirmationRequested: (ticket, title, message, continueLabel, stopLabel) => {
            Dialogs.showAppDangerConfirmDialog(root, title, message, stopLabel, continueLabel,
                                               (confirmed) => flow.answerConfirmation(ticket, confirmed === true),
                                               "text")
        }
    }

    DesktopAdaptiveContentWidth {
        anchors.fill: parent
        anchors.leftMargin: AppTheme.spacings.xl
        anchors.topMargin: AppTheme.spacings.sm
        anchors.rightMargin: AppTheme.spacings.xxl
        anchors.bottomMargin: AppTheme.spacings.lg
        maxWidth: 860
        boxKey: root.receive ? "desktop-receive-records-content" : "desktop-send-records-content"

        TransferCardSpacingScope {
            id: spacing
            anchors.fill: parent
            Component.onCompleted: spacing.useDesktopRecordPageValues()

            RecordCardList {
                id: cardList
                anchors.fill: parent
                model: root.model
                receive: root.receive
                focusTransferId: root.focusTransferId
                actionFlow: flow
                itemSpacing: 10
                bottomPadding: AppTheme.spacings.lg
            }
        }
    }
}
