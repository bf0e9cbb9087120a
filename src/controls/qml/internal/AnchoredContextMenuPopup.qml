pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls

// The menu behind AnchoredContextMenu: one AppMenuItem per entry; `finished` carries the chosen
// entry's value, or undefined when the menu closed without a choice.
AppMenu {
    id: menu

    // [{ value, label, enabled, height, iconName, danger }]
    property var entries: []
    property var chosen: undefined
    property bool done: false
    // Holds the entries made here, so that they live as long as the menu.
    property list<QtObject> entryItems

    // Wide enough for the longest label (entries never cut their text).
    property real widestEntry: 0

    signal finished(var value)

    width: Math.max(implicitWidth, widestEntry + leftPadding + rightPadding)

    Component {
        id: entryComponent
        AppMenuItem {}
    }

    function choose(value) {
        chosen = value
    }

    onClosed: {
        if (done)
            return
        done = true
        finished(chosen)
    }

    Component.onCompleted: {
        const created = []
        let widest = 0
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i]
            const item = entryComponent.createObject(null, {
                text: entry.label !== undefined ? String(entry.label) : "",
                enabled: entry.enabled !== false,
                iconName: entry.iconName ? entry.iconName : "",
                danger: entry.danger === true,
                implicitHeight: entry.height > 0 ? entry.height : 34,
                objectName: "contextMenuEntry_" + String(entry.value)
            })
            const value = entry.value
            item.triggered.connect(function() { menu.choose(value) })
            menu.addItem(item)
            created.push(item)
            widest = Math.max(widest, Math.ceil(item.fullWidth))
        }
        entryItems = created
        widestEntry = widest
    }
}
