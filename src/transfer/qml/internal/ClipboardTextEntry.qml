import QtQuick
import Pelu.Controls
import Pelu.I18n

// The pending clipboard text: an icon, "Clipboard text" and "<first line> · <n> chars".
Rectangle {
    id: entry
    objectName: "clipboardTextEntry"
    property string firstLine
    property int charCount: 0

    signal tapped()
    // The pointer in the entry's coordinates.
    signal secondaryTapped(point position)

    height: 52
    radius: AppTheme.radii.md
    color: hover.hovered ? AppTheme.semanticColors.hoverOverlay : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: I18n.home.clipboardText

    AppIcon {
        id: glyph
        x: AppTheme.spacings.md
        anchors.verticalCenter: parent.verticalCenter
        icon: "clipboard-copy"
        size: 22
        color: AppTheme.semanticColors.primary
    }
    Column {
        anchors.left: glyph.right
        anchors.leftMargin: AppTheme.spacings.md
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacings.md
        anchors.verticalCenter: parent.verticalCenter
        AppText {
            width: parent.width
            text: I18n.home.clipboardText
            textStyle: AppTheme.textStyles.bodyEmphasized
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        AppText {
            objectName: "clipboardTextSummary"
            width: parent.width
            text: I18n.home.clipboardCharCount({ firstLine: entry.firstLine, count: entry.charCount })
            textStyle: AppTheme.textStyles.caption
            color: AppTheme.semanticColors.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function(mouse) {
            if (mouse.button === Qt.RightButton)
                entry.secondaryTapped(Qt.point(mouse.x, mouse.y))
            else
                entry.tapped()
        }
    }
}
