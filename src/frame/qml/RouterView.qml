import QtQuick
import Pelu.Frame

// What the router shows: the desktop shell around the pages, or the not-found page.
Item {
    id: root
    property var activityState: null

    DesktopShell {
        anchors.fill: parent
        visible: !AppRouter.notFound
        activityState: root.activityState
    }
    Loader {
        anchors.fill: parent
        active: AppRouter.notFound
        sourceComponent: NotFoundPage { location: AppRouter.location }
    }
}
