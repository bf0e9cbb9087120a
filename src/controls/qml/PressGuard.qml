import QtQuick

// Takes every press on its area while `active` and for the system's double-click interval after
// it ends or after `hold()`: the rest of a double click on a control that has just hidden or
// changed under the pointer reaches nothing. Hovering and the wheel pass through.
MouseArea {
    id: root
    property bool active: false
    readonly property bool guarding: active || holdTimer.running
    // The hold has run out and the guard is not active.
    signal ended()

    function hold() {
        holdTimer.restart()
    }

    enabled: guarding
    acceptedButtons: Qt.AllButtons
    onActiveChanged: if (!active) hold()

    Timer {
        id: holdTimer
        // The type of Qt.styleHints is unknown to the lint of Qt 6.4.
        interval: Qt.styleHints.mouseDoubleClickInterval // qmllint disable
        onTriggered: if (!root.active) root.ended()
    }
}
