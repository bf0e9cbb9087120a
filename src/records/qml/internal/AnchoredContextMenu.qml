// Not a bound file: the view makes its footer (and the menu its entries) in a context of its
// own, where Qt 6.4 refuses bound components.
import QtQuick
import Pelu.Frame

// A menu at the pointer, in the window's overlay: entries are {value, label, enabled, height};
// `chosen` tells the value of the entry taken, with the tag given to show(). Closing without a
// choice tells nothing.
AppMenu {
    id: menu
    property var entries: []
    property string tag

    signal chosen(string value, string tag)

    function show(anchor: Item, x: real, y: real, list: var, tagValue: string) {
        menu.entries = list
        menu.tag = tagValue
        menu.popup(anchor, x, y)
    }

    Instantiator {
        model: menu.entries
        delegate: AppMenuItem {
            required property var modelData
            objectName: "menu-" + modelData.value
            text: modelData.label
            enabled: modelData.enabled
            implicitHeight: modelData.height
            onTriggered: menu.chosen(modelData.value, menu.tag)
        }
        onObjectAdded: function(index, object) { menu.insertItem(index, object) }
        onObjectRemoved: function(index, object) { menu.removeItem(object) }
    }
}
