import QtQuick
import Pelu.Controls

// Where a list is empty: the variant's illustration, a title, a message and an optional action.
Item {
    id: root
    property string variant: "devices"
    property string title
    property string message
    // An optional action element, shown below the message.
    property Item action: null

    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(340, root.width - 2 * AppTheme.spacings.lg)
        spacing: 0

        EmptyStateIllustration {
            anchors.horizontalCenter: parent.horizontalCenter
            variant: root.variant
        }
        Item { width: 1; height: AppTheme.spacings.lg }
        AppText {
            objectName: "emptyStateTitle"
            width: parent.width
            text: root.title
            textStyle: AppTheme.textStyles.sectionTitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: AppTheme.spacings.sm }
        AppText {
            objectName: "emptyStateMessage"
            width: parent.width
            text: root.message
            textStyle: AppTheme.textStyles.caption
            color: AppTheme.semanticColors.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: root.action ? AppTheme.spacings.lg : 0 }
        Item {
            id: actionSlot
            width: parent.width
            height: root.action ? root.action.height : 0
            Component.onCompleted: root.placeAction()
        }
    }

    function placeAction() {
        if (!action)
            return
        action.parent = actionSlot
        action.anchors.horizontalCenter = actionSlot.horizontalCenter
    }
    onActionChanged: placeAction()
}
