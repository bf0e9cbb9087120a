pragma ComponentBehavior: Bound
import QtQuick
import Qt5Compat.GraphicalEffects
import Pelu.Frame
import Pelu.I18n

// The last tile of a collapsed grid: the tile underneath blurred and veiled, with "+<count>".
// Announced as a button.
Item {
    id: overlay
    property int hiddenCount: 0
    default property alias content: holder.data

    signal tapped()
    signal secondaryTapDown(point position)

    Accessible.role: Accessible.Button
    Accessible.name: I18n.transferPreview.viewMoreMedia({count: overlay.hiddenCount})
    Accessible.onPressAction: overlay.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: overlay.tapped()
    Keys.onSpacePressed: overlay.tapped()

    Item {
        id: holder
        anchors.fill: parent
        visible: false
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
