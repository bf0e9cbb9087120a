pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Frame
import Pelu.I18n

// The shell's page navigator: every page of the router's stack stays alive, the top one is
// shown, without transition.
Item {
    id: root
    clip: true
    // Handed to every page that has a `selectionController` property.
    property QtObject selectionController: null

    function placeholderTitle(name) {
        switch (name) {
        case "home": return I18n.nav.transfer
        case "send": return I18n.nav.sent
        case "receive": return I18n.nav.received
        case "me": return I18n.nav.me
        case "transfer-detail": return I18n.transferDetail.title
        }
        return ""
    }

    Repeater {
        model: AppRouter.pages
        delegate: Loader {
            id: pageLoader
            required property int index
            required property int pageKey
            required property string routeName
            required property var pageArguments
            required property url pageSource
            objectName: "page:" + pageLoader.routeName
            width: root.width
            height: root.height
            visible: pageLoader.index === AppRouter.pages.count - 1
            // The source the page was made from; null before the first load.
            property var loadedSource: null
            property bool completed: false
            // One page per source, made once the delegate has all its roles (a source change
            // during creation would make it without its arguments).
            function load() {
                const source = String(pageLoader.pageSource)
                if (!pageLoader.completed || source === pageLoader.loadedSource)
                    return
                pageLoader.loadedSource = source
                if (source !== "")
                    // A route without arguments has an empty map, which QML does not see as an object.
                    pageLoader.setSource(pageLoader.pageSource,
                                         typeof pageLoader.pageArguments === "object" && pageLoader.pageArguments
                                         ? pageLoader.pageArguments : {})
                else
                    pageLoader.setSource("PlaceholderPage.qml",
                                         { title: Qt.binding(() => root.placeholderTitle(pageLoader.routeName)) })
            }
            Component.onCompleted: {
                pageLoader.completed = true
                pageLoader.load()
            }
            onPageSourceChanged: pageLoader.load()
            onLoaded: {
                if (pageLoader.item && "selectionController" in pageLoader.item)
                    pageLoader.item.selectionController = Qt.binding(() => root.selectionController)
            }
        }
    }
}
