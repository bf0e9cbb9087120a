pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Frame

// A rounded card that stacks its tiles; each tile draws the divider above itself.
Item {
    id: root
    default property alias tiles: column.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight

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
        clip: true

        Column {
            id: column
            width: parent.width
        }
    }
}
