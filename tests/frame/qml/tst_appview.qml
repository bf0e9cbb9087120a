import QtQuick
import QtTest
import Pelu.Frame

Item {
    id: root
    width: 900
    height: 700

    Component {
        id: viewComponent
        OrvoAppView {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "OrvoAppView"
        when: windowShown

        function test_shellInsideWrapper() {
            AppRouter.go("/home")
            const view = createTemporaryObject(viewComponent, root)
            verify(view)
            const transfer = findChild(view, "navItem:/home")
            verify(transfer)
            verify(transfer.selected)
            const page = findChild(view, "page:home")
            verify(page)
            compare(findChild(page, "placeholderTitle").text, "Transfer")
            verify(findChild(view, "sidebar"))
        }
    }
}
