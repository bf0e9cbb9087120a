pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls

// A clipboard text with Close and Copy; the actions are the caller's.
AppDialogShell {
    id: root
    property string title
    property string text
    property string closeLabel
    property string copyLabel
    // The text's selection menu (opened by a right click on the text).
    readonly property alias selectionMenu: selectionMenu
    signal closeClicked()
    signal copyClicked()

    // 440 wide, or wider up to `widestWidth` for a title that needs it (only a title longer still
    // is cut), and never wider than the `room` the caller has.
    property real widestWidth: 600
    property real room: Infinity
    maxWidth: Math.min(room, Math.max(440, Math.min(widestWidth, titleText.implicitWidth + badge.width + closeButton.width
                                                   + AppTheme.spacings.md + AppTheme.spacings.sm + 2 * root.padding)))

    Item {
        width: parent.width
        height: Math.max(badge.height, closeButton.height)
        AppDialogBadge {
            id: badge
            icon: AppIcons.clipboardCopy
            badgeSize: 44
            iconSize: 22
            iconColor: AppTheme.semanticColors.primary
            backgroundColor: AppTheme.semanticColors.selectionTint
        }
        AppText {
            id: titleText
            objectName: "clipboardDialogTitle"
            anchors.left: badge.right
            anchors.leftMargin: AppTheme.spacings.md
            anchors.right: closeButton.left
            anchors.rightMargin: AppTheme.spacings.sm
            y: 11
            text: root.title
            textStyle: AppTheme.textStyles.cardTitle
            elide: Text.ElideRight
            maximumLineCount: 1
            clip: true
        }
        AppIconButton {
            id: closeButton
            objectName: "clipboardDialogClose"
            anchors.right: parent.right
            iconName: AppIcons.close
            iconSize: 18
            Accessible.name: root.closeLabel
            onClicked: root.closeClicked()
        }
    }

    Item { width: 1; height: AppTheme.spacings.lg }

    Rectangle {
        objectName: "clipboardTextBox"
        width: parent.width
        height: Math.max(72, Math.min(280, textArea.implicitHeight))
        radius: AppTheme.radii.md
        color: AppTheme.semanticColors.surfaceMuted

        Flickable {
            id: flick
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: textArea.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: AppScrollBar { objectName: "clipboardTextScrollBar" }

            TextEdit {
                id: textArea
                objectName: "clipboardText"
                width: flick.width
                readonly property real pad: AppTheme.spacings.md
                leftPadding: pad
                rightPadding: pad
                topPadding: pad
                bottomPadding: pad
                text: root.text
                textFormat: TextEdit.PlainText
                readOnly: true
                Accessible.name: text
                Accessible.readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: AppTheme.semanticColors.textPrimary
                selectionColor: AppTheme.semanticColors.selectionTint
                selectedTextColor: AppTheme.semanticColors.textPrimary
                font.pixelSize: AppTheme.textStyles.body.size
                font.weight: AppTheme.textStyles.body.weight

                TextLineHeight {
                    document: textArea.textDocument
                    lineHeight: AppTheme.textStyles.body.lineHeight
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    cursorShape: Qt.IBeamCursor
                    onClicked: (mouse) => selectionMenu.popup(mouse.x, mouse.y)
                }
                AppMenu {
                    id: selectionMenu
                    objectName: "clipboardSelectionMenu"
                    AppMenuItem {
                        text: qsTranslate("QWidgetTextControl", "&Copy").replace("&", "")
                        enabled: textArea.selectedText.length > 0
                        onTriggered: textArea.copy()
                    }
                    AppMenuItem {
                        text: qsTranslate("QWidgetTextControl", "Select All")
                        onTriggered: textArea.selectAll()
                    }
                }
            }
        }
    }

    Item { width: 1; height: AppTheme.spacings.lg }

    AppDialogActions {
        cancelLabel: root.closeLabel
        confirmLabel: root.copyLabel
        confirmIcon: AppIcons.clipboardCopy
        destructive: false
        onCancelClicked: root.closeClicked()
        onConfirmClicked: root.copyClicked()
    }
}
