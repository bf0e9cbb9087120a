import QtQuick
import Pelu.Controls

// A text a peer chose (a device, file or folder name), one line in the theme's style: inside a
// direction isolate, so that it cannot reorder what stands beside it, and clipped to its box, so
// that stacked combining marks never draw over its neighbours.
AppText {
    property string peerText

    text: FrameUtils.isolated(peerText)
    clip: true
}
