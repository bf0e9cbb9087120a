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

        function cleanup() {
            AppRouter.setPageSource("home", "")
        }

        function test_shellInsideWrapper() {
            AppRouter.setPageSource("home", Qt.resolvedUrl("pages/CountingPage.qml"))
            AppRouter.go("/home")
            const view = createTemporaryObject(viewComponent, root)
            verify(view)
            const transfer = findChild(view, "navItem:/home")
            verify(transfer)
            verify(transfer.selected)
            const page = findChild(view, "page:home")
            verify(page)
            verify(findChild(page, "countingPage"))
            verify(findChild(view, "sidebar"))
            // The pages sit inside the wrapper's layers, so its dialogs and toasts cover them.
            const layer = findChild(view, "clipboardReceiveLayer")
            verify(layer)
            let inside = false
            for (let item = page; item; item = item.parent) {
                if (item === layer.contentParent)
                    inside = true
            }
            verify(inside)
        }
    }
}
