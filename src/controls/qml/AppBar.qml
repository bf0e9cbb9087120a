import QtQuick
import Pelu.Controls

// The theme's app bar: the surface colour, no elevation, its title centred in primary text;
// `leading` and `trailing` hold optional items at its ends.
Rectangle {
    id: root
    property string title
    property alias leading: leadingSlot.data
    property alias trailing: trailingSlot.data

    implicitHeight: 56
    color: AppTheme.semanticColors.surface

    Row {
        id: leadingSlot
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.spacings.sm
        anchors.verticalCenter: parent.verticalCenter
    }
    AppText {
        objectName: "appBarTitle"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 2 * Math.max(leadingSlot.width, trailingSlot.width) - 4 * AppTheme.spacings.sm)
        text: root.title
        textStyle: AppTheme.textStyles.sectionTitle
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
    Row {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacings.sm
        anchors.verticalCenter: parent.verticalCenter
    }
}
