pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// A rounded card that stacks its tiles; each tile draws the divider above itself and rounds
// its background where it meets the card's corners.
Item {
    id: root
    default property alias tiles: column.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 2

    BoxShadow {
        shadows: AppTheme.surfaces.cardShadowList(false)
        radius: card.radius
    }
    Rectangle {
        id: card
        anchors.fill: parent
        radius: AppTheme.radii.md
        color: AppTheme.semanticColors.surface
        border.width: 1
        border.color: AppTheme.semanticColors.border

        // Inside the border; the tiles round their own first and last backgrounds.
        Column {
            id: column
            x: 1
            y: 1
            width: parent.width - 2
        }
    }
}
