import QtQuick
import Pelu.Controls

// The theme's card: the surface colour, 12-pixel corners, an outline in the border colour, no
// shadow. Its content goes inside a padding (the card padding unless given).
Rectangle {
    id: root
    default property alias content: inner.data
    property real padding: AppTheme.spacings.lg

    implicitWidth: inner.childrenRect.width + 2 * padding
    implicitHeight: inner.childrenRect.height + 2 * padding
    color: AppTheme.semanticColors.surface
    radius: AppTheme.radii.md
    border.width: 1
    border.color: AppTheme.semanticColors.border

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: root.padding
    }
}
