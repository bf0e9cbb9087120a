import QtQuick
import Pelu.Frame

// The card of a dialog: raised surface, one-pixel border, large corners, the dialog shadows.
// Its content is a column stretched to the card's width.
Item {
    id: root
    default property alias content: column.data
    property real maxWidth: 400
    property real padding: AppTheme.spacings.xxl
    property alias spacing: column.spacing

    implicitWidth: maxWidth
    implicitHeight: column.implicitHeight + 2 * padding

    BoxShadow {
        shadows: AppTheme.shadows.dialog
        radius: card.radius
    }

    Rectangle {
        id: card
        anchors.fill: parent
        color: AppTheme.semanticColors.surface
        radius: AppTheme.radii.lg
        border.width: 1
        border.color: AppTheme.semanticColors.border
        clip: true

        Column {
            id: column
            x: root.padding
            y: root.padding
            width: parent.width - 2 * root.padding
            spacing: 0
        }
    }
}
