pragma Singleton
import QtQuick

// Opens the shared dialogs.
QtObject {
    // Over the place where `item` was shown, presses are taken for a double click's time: the
    // rest of a double click on a dialog's button reaches nothing beneath it.
    function _guardPlaceOf(item, host) {
        if (!item || !host)
            return
        const component = Qt.createComponent("PressGuard.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return
        }
        const place = item.mapToItem(host, 0, 0, item.width, item.height)
        const guard = component.createObject(host, {
            objectName: "dialogPressGuard", x: place.x, y: place.y, width: place.width, height: place.height,
            z: 2000000
        })
        guard.ended.connect(function() { guard.destroy() })
        guard.hold()
    }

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
            _guardPlaceOf(popup.contentItem, host)
            if (callback)
                callback(confirmed)
            popup.destroy()
        })
        popup.open()
        return popup
    }
}
