pragma Singleton
import QtQuick

// Names of the stroke icons (assets/icons/<name>.svg).
QtObject {
    readonly property string transfer: "arrow-left-right"
    readonly property string sent: "send"
    readonly property string received: "arrow-down-to-line"
    readonly property string me: "user"
    readonly property string circleCheck: "circle-check"
    readonly property string circleAlert: "circle-alert"
    readonly property string info: "info"
    readonly property string triangleAlert: "triangle-alert"
    readonly property string trash: "trash-2"
    readonly property string clipboardCopy: "clipboard-copy"
    readonly property string close: "x"
    readonly property string smartphone: "smartphone"
    readonly property string laptop: "laptop"
    readonly property string desktop: "monitor"
    readonly property string web: "globe"
    readonly property string genericDevice: "tablet-smartphone"
}
