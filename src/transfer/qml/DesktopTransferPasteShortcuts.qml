import QtQuick

// The page's focus scope with Ctrl+V: a focused editor takes its own paste first (the key then
// never reaches this handler); otherwise `pasteRequested` fires. Key repeats paste again.
FocusScope {
    id: scope
    signal pasteRequested()

    Keys.onPressed: function(event) {
        const mods = event.modifiers & (Qt.ControlModifier | Qt.ShiftModifier | Qt.AltModifier | Qt.MetaModifier)
        if (event.key === Qt.Key_V && mods === Qt.ControlModifier) {
            event.accepted = true
            scope.pasteRequested()
        }
    }
}
