pragma Singleton
import QtQuick
import Pelu.Frame

// Opens the shared dialogs.
QtObject {
    id: dialogs
    readonly property Component dangerConfirm: Component { AppDangerConfirmDialog {} }

    // Opens the destructive-action confirmation over the window of `item`; `callback` gets
    // true when the user confirmed, false otherwise.
    function showAppDangerConfirmDialog(item, title, message, confirmLabel, cancelLabel, callback) {
        const host = item && item.Window.window ? item.Window.window.contentItem : item
        const popup = dangerConfirm.createObject(host, {
            title: title, message: message, confirmLabel: confirmLabel, cancelLabel: cancelLabel
        })
        popup.finished.connect(function(confirmed) {
            if (callback)
                callback(confirmed)
            popup.destroy()
        })
        popup.open()
        return popup
    }
}
