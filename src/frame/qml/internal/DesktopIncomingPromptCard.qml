pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Frame
import Pelu.I18n

// The shown incoming-transfer prompt: title with a close button, the sender, "N items · size",
// Reject and Accept. Names and sizes come from the prompt holder; texts from peers are plain.
Item {
    id: card
    required property DesktopIncomingPrompts prompts
    readonly property real padding: AppTheme.spacings.md

    width: 380
    implicitHeight: column.implicitHeight + 2 * padding
    height: implicitHeight

    BoxShadow {
        shadows: AppTheme.shadows.card
        radius: surface.radius
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        color: AppTheme.surfaces.card
        radius: AppTheme.radii.md
        border.width: 1
        border.color: AppTheme.semanticColors.border
    }
    // The card takes presses on its surface (and on its buttons while they are off), so none
    // reaches the page beneath, also when the card hides while the button is down.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding

        Item {
            width: parent.width
            height: 22
            AppIcon {
                id: headerIcon
                anchors.verticalCenter: parent.verticalCenter
                icon: AppIcons.incomingFile
                size: 18
                color: AppTheme.semanticColors.textPrimary
            }
            AppText {
                objectName: "promptTitle"
                anchors.left: headerIcon.right
                anchors.leftMargin: AppTheme.spacings.sm
                anchors.right: closeButton.left
                anchors.rightMargin: AppTheme.spacings.sm
                anchors.verticalCenter: parent.verticalCenter
                text: I18n.desktopShell.newTransferRequest
                textStyle: AppTheme.textStyles.bodyEmphasized
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppIconButton {
                id: closeButton
                objectName: "promptClose"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                iconName: AppIcons.close
                iconSize: 16
                Accessible.name: I18n.common.close
                onClicked: card.prompts.close()
            }
        }

        PeerText {
            objectName: "promptSender"
            width: parent.width
            peerText: card.prompts.senderName.length > 0 ? card.prompts.senderName : I18n.desktopShell.unknownDevice
            textStyle: AppTheme.textStyles.bodyEmphasized
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        AppText {
            objectName: "promptSummary"
            width: parent.width
            text: I18n.desktopShell.itemCountAndSize({count: card.prompts.itemCount, size: card.prompts.sizeText})
            textStyle: AppTheme.textStyles.caption
            color: AppTheme.semanticColors.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        Item { width: 1; height: AppTheme.spacings.xs }

        Row {
            anchors.right: parent.right
            spacing: AppTheme.spacings.sm
            AppButton {
                objectName: "promptReject"
                variant: "outlined"
                text: I18n.desktopShell.reject
                width: Math.max(70, implicitWidth)
                height: 34
                enabled: !card.prompts.answering
                Accessible.name: text
                onClicked: card.prompts.reject()
            }
            AppButton {
                objectName: "promptAccept"
                variant: "filled"
                text: I18n.desktopShell.accept
                width: Math.max(86, implicitWidth)
                height: 34
                enabled: !card.prompts.answering
                Accessible.name: text
                onClicked: card.prompts.accept()
            }
        }
    }
}
