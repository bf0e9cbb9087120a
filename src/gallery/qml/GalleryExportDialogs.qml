pragma Singleton
import QtQuick

// Opens the gallery export's dialogs.
QtObject {
    // Only while `item` (the calling screen) is shown: the permission dialog over its window.
    // "Open settings" calls `openSettings`; `closed` is called once the dialog has closed, also
    // when it was not shown. Returns the dialog, or null.
    function showReceiveGalleryPermissionDialog(item, openSettings, closed) {
        if (!item || !item.visible || !item.Window.window) {
            if (closed)
                closed()
            return null
        }
        const component = Qt.createComponent("ReceiveGalleryPermissionDialog.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            if (closed)
                closed()
            return null
        }
        const popup = component.createObject(item.Window.window.contentItem, {})
        popup.finished.connect(function(chosen) {
            if (chosen && openSettings)
                openSettings()
            if (closed)
                closed()
            popup.destroy()
        })
        popup.open()
        return popup
    }
}
