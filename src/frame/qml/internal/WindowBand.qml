import QtQuick
import Pelu.Controls
import Pelu.Frame

// The thin band across the top of the window; its left part, over the sidebar, in the
// sidebar colour.
Item {
    id: root
    property real sidebarWidth: 180

    Rectangle {
        width: root.sidebarWidth
        height: parent.height
        color: AppTheme.surfaces.appBackground
    }
}
