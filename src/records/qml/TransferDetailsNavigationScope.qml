import QtQuick

// Wraps one card and opens its transfer's detail page on a content category; the card's
// preview section finds the nearest one above it.
Item {
    id: root
    readonly property bool isTransferDetailsNavigationScope: true
    // function(category)
    property var openCategoryHandler: null
    default property alias content: holder.data

    implicitHeight: holder.childrenRect.height
    width: parent ? parent.width : implicitWidth

    function openCategory(category) {
        if (root.openCategoryHandler)
            root.openCategoryHandler(category)
    }

    Item {
        id: holder
        width: root.width
        height: childrenRect.height
    }
}
