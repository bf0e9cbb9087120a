pragma Singleton
import QtQuick
import QtQuick.Controls

// Context menus opened at the pointer of a secondary tap.
QtObject {
    // Opens a menu at `position` (in `item`'s coordinates) inside the window's overlay. Each
    // entry is { value, label, enabled (true), height (34), iconName, danger }. `callback` gets
    // the chosen entry's value, or undefined when the menu is dismissed or `item` has no overlay.
    // Returns the menu, or null when none was opened.
    function showAnchoredContextMenu(item, position, entries, callback) {
        const overlay = item && item.Window.window ? item.Overlay.overlay : null
        if (!overlay) {
            if (callback)
                callback(undefined)
            return null
        }
        const component = Qt.createComponent("internal/AnchoredContextMenuPopup.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            if (callback)
                callback(undefined)
            return null
        }
        const menu = component.createObject(overlay, { entries: entries ? entries : [] })
        menu.finished.connect(function(value) {
            if (callback)
                callback(value)
            menu.destroy()
        })
        const at = item.mapToItem(overlay, position ? position.x : 0, position ? position.y : 0)
        menu.popup(overlay, at.x, at.y)
        return menu
    }
}
