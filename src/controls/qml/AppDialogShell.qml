pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Pelu.Controls

// The card of a dialog: raised surface, one-pixel border, large corners, the dialog shadows.
// Its content is a column stretched to the card's width, clipped to the rounded shape (where
// the renderer has shader effects; the software renderer clips to the card's rectangle, and
// the padding keeps the content clear of the corners).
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
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software && width > 0 && height > 0
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: card.width
                height: card.height
                radius: card.radius
            }
        }

        Column {
            id: column
            x: root.padding
            y: root.padding
            width: parent.width - 2 * root.padding
            spacing: 0
        }
    }
}
