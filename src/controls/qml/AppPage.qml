import QtQuick
import Pelu.Controls

// The root of every page. `shown` is true only while the page is on screen: the top of the
// router's stack inside a shown shell. A page under a pushed page, or not current, is not
// shown. Bind the page's timers and its holders' work to it:
//   Timer { running: page.shown }
//   SomeListCubit { active: page.shown }
// `appeared` and `disappeared` fire on each change.
Item {
    id: page
    readonly property bool shown: visible

    signal appeared()
    signal disappeared()

    onShownChanged: shown ? page.appeared() : page.disappeared()
}
