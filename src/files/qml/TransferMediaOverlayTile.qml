pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Pelu.Controls
import Pelu.I18n

// The last tile of a collapsed grid: the tile underneath blurred and veiled, with "+<count>".
// Announced as a button.
Item {
    id: overlay
    property int hiddenCount: 0
    property real radius: 0
    default property alias content: holder.data

    signal tapped()
    signal secondaryTapDown(point position)

    Accessible.role: Accessible.Button
    Accessible.name: I18n.transferPreview.viewMoreMedia({count: overlay.hiddenCount})
    Accessible.onPressAction: overlay.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: overlay.tapped()
    Keys.onSpacePressed: overlay.tapped()

    // Drawn through the blur; the software renderer has no shader effects and shows it veiled.
    Item {
        id: holder
        anchors.fill: parent
        visible: GraphicsInfo.api === GraphicsInfo.Software
    }
    GaussianBlur {
        anchors.fill: parent
        source: holder
        radius: 24
        samples: 49
        deviation: 8
    }
    Rectangle {
        anchors.fill: parent
        radius: overlay.radius
        color: "#AD000000"
    }
    AppText {
        objectName: "overflowCount"
        anchors.centerIn: parent
        text: "+" + overlay.hiddenCount
        textStyle: AppTheme.textStyles.sectionTitle
        color: "white"
    }
}
