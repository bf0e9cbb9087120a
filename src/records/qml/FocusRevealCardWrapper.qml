import QtQuick
import Pelu.Controls
import Pelu.Records

// Draws a card brought into view: lifted a little on arrival and ringed by a halo in the
// primary colour that rises, holds and fades over the reveal (`progress` 0 → 1).
Item {
    id: root
    property real progress: 0
    property bool active: false
    property bool reducedHalo: true
    default property alias content: holder.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: holder.childrenRect.height
    height: implicitHeight
    Accessible.selected: active

    Item {
        id: holder
        width: root.width
        height: childrenRect.height
        y: root.active ? -TransferCards.arrivalOffset(root.progress) : 0
    }
    Rectangle {
        objectName: "focusRevealHalo"
        visible: root.active
        x: holder.x
        y: holder.y
        width: holder.width
        // The card's own box, without the room kept for its shadow.
        height: Math.max(0, holder.height - AppTheme.spacings.md)
        color: "transparent"
        radius: AppTheme.radii.lg
        border.width: 1.2
        border.color: AppTheme.semanticColors.primary
        opacity: TransferCards.haloOpacity(root.progress) * 0.3 * (root.reducedHalo ? 0.82 : 1)
    }
}
