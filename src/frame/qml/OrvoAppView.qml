import QtQuick
import Pelu.Controls
import Pelu.Frame

// The root application's content: the page background, then the wrapper around the
// router's view.
Item {
    id: root
    // The wrapper component: a DesktopWrapper or a ToastLayer, whose `contentParent` takes the
    // router's view.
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
            const desktop = item as DesktopWrapper
            const layer = item as ToastLayer
            const target = desktop ? desktop.contentParent : layer ? layer.contentParent : null
            if (!target)
                return
            routerView.parent = target
            routerView.anchors.fill = target
        }
    }
}
