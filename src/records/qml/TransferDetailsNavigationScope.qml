import QtQuick

// Wraps one card and opens its transfer's detail page on a content category; the card's
// preview section finds the nearest one above it.
Item {
    id: root
    readonly property bool isTransferDetailsNavigationScope: true
    // Opens the card's transfer on the detail page on `category`.
    signal openCategoryRequested(int category)
    default property alias content: holder.data

    implicitHeight: holder.childrenRect.height
    width: parent ? parent.width : implicitWidth

    function openCategory(category) {
        root.openCategoryRequested(category)
    }

    Item {
        id: holder
        width: root.width
        height: childrenRect.height
    }
}
