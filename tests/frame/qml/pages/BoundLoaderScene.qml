pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// A file with bound components that an AppLoader makes: `mode` 0 none, 1 "wide", 2 "small".
Item {
    id: scene
    property int mode: 0
    readonly property alias loader: loader
    width: 120

    AppLoader {
        id: loader
        active: scene.mode > 0
        sourceComponent: scene.mode === 1 ? wide : small
    }
    Component {
        id: wide
        Rectangle { objectName: "wide"; width: scene.width; height: 5 }
    }
    Component {
        id: small
        Rectangle { objectName: "small"; width: 7; height: 9 }
    }
}
