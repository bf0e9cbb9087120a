pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Frame

// The shell's page navigator: every page of the router's stack stays alive, the top one is
// shown, without transition.
Item {
    id: root
    clip: true
    // Handed to every page that has a `selectionController` property.
    property QtObject selectionController: null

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
                // A route without arguments has an empty map, which QML does not see as an object.
                pageLoader.setSource(pageLoader.pageSource,
                                     typeof pageLoader.pageArguments === "object" && pageLoader.pageArguments
                                     ? pageLoader.pageArguments : {})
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
