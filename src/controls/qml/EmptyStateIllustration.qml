import QtQuick
import Pelu.Controls

// The illustration of an empty-state variant ("devices", "sent", "received"), 120 high; in the
// dark appearance its ink is drawn in the secondary text colour.
Image {
    id: root
    property string variant: "devices"
    property real size: 120

    readonly property color ink: AppTheme.dark ? AppTheme.semanticColors.textSecondary : "#FF1A1410"

    height: size
    width: implicitWidth > 0 && implicitHeight > 0 ? implicitWidth * size / implicitHeight : size
    sourceSize.height: Math.ceil(size * Screen.devicePixelRatio)
    fillMode: Image.PreserveAspectFit
    source: "image://emptystate/" + variant + "?ink=" + encodeURIComponent(ink.toString())
}
