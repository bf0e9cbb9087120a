import QtQuick
import Pelu.Controls

// A page whose timer runs only while the page is shown.
AppPage {
    id: page
    objectName: "tickingPage"
    property int ticks: 0
    readonly property alias timerRunning: ticker.running

    Timer {
        id: ticker
        interval: 10
        repeat: true
        running: page.shown
        onTriggered: page.ticks += 1
    }
}
