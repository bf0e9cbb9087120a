import QtQuick
import QtTest
import Pelu.Frame

Item {
    id: root
    width: 900
    height: 700

    OrvoAppView {
        id: view
        anchors.fill: parent
    }

    function findChildByName(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChildByName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "OrvoAppView"
        when: windowShown

        function test_shellInsideWrapper() {
            AppRouter.go("/home")
            const transfer = findChildByName(view, "navItem:/home")
            verify(transfer)
            verify(transfer.selected)
            const page = findChildByName(view, "page:home")
            verify(page)
            compare(findChildByName(page, "placeholderTitle").text, "Transfer")
            verify(findChildByName(view, "sidebar"))
        }
    }
}
