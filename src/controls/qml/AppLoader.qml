pragma ComponentBehavior: Bound
import QtQuick

// Makes one object of `sourceComponent` while `active`, as a child of this item, and takes its
// size. Use it instead of Loader for components written in a file with
// `pragma ComponentBehavior: Bound`: the Loader of Qt 6.4 refuses to make those ("Cannot
// instantiate bound component outside its creation context").
Item {
    id: root
    property Component sourceComponent: null
    property bool active: true
    // The object made, or null.
    readonly property Item item: maker.made

    implicitWidth: item ? item.width : 0
    implicitHeight: item ? item.height : 0

    Repeater {
        id: maker
        property Item made: null
        model: root.active && root.sourceComponent ? 1 : 0
        delegate: root.sourceComponent
        onItemAdded: (index, made) => maker.made = made
        onItemRemoved: (index, gone) => {
            if (maker.made === gone)
                maker.made = null
        }
    }
}
