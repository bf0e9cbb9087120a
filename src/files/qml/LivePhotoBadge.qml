pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n

// A dark pill with the live glyph and "Live", drawn over a dynamic photo's tile.
Rectangle {
    implicitWidth: row.implicitWidth + 2 * AppTheme.spacings.sm
    implicitHeight: row.implicitHeight + 2 * AppTheme.spacings.xs
    radius: AppTheme.radii.full
    color: "#AD000000"
    border.width: 1
    border.color: "#29FFFFFF"

    Row {
        id: row
        anchors.centerIn: parent
        spacing: AppTheme.spacings.xs
        LivePhotoIconPainter {
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            color: "white"
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: I18n.livePhoto.badge
            textStyle: AppTheme.textStyles.overline
            color: "white"
            lineHeight: textStyle.size
            font.letterSpacing: 0
        }
    }
}
