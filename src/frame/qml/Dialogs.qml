pragma Singleton
import QtQuick

// Opens the shared dialogs.
QtObject {
    // Opens the destructive-action confirmation over the window of `item`; `callback` gets
    // true when the user confirmed, false otherwise. `cancelVariant` is the cancel button's kind.
    function showAppDangerConfirmDialog(item, title, message, confirmLabel, cancelLabel, callback, cancelVariant) {
        const component = Qt.createComponent("AppDangerConfirmDialog.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            if (callback)
                callback(false)
            return null
        }
        const host = item && item.Window.window ? item.Window.window.contentItem : item
        const popup = component.createObject(host, {
            title: title, message: message, confirmLabel: confirmLabel, cancelLabel: cancelLabel,
            cancelVariant: cancelVariant || "outlined"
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
