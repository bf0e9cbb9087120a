import QtQuick
import Pelu.Frame

// The root application's content: the page background, then the wrapper around the
// router's view.
Item {
    id: root
    // The wrapper component (its item offers `contentParent`).
    property url wrapperSource: Qt.resolvedUrl("DesktopWrapper.qml")

    Rectangle {
        anchors.fill: parent
        color: AppTheme.semanticColors.background
    }

    RouterView {
        id: routerView
        anchors.fill: parent
        activityState: OrvoApp.transferActivity
    }

    Loader {
        id: wrapperLoader
        anchors.fill: parent
        source: root.wrapperSource
        onLoaded: {
            routerView.parent = item.contentParent
            routerView.anchors.fill = item.contentParent
        }
    }
}
