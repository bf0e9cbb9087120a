import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Records
import RecordsTest
import "qrc:/qt/qml/Pelu/Records/internal"

// A card's Stop asks first, in the dialog the record pages open; a double click on Stop leaves
// that question open, and its answers then do what they say.
Item {
    id: root
    width: 760
    height: 900

    Component {
        id: pageComponent
        RecordsPageLayout {
            width: root.width
            height: root.height
        }
    }

    TestCase {
        name: "StopConfirmation"
        when: windowShown

        function cleanup() {
            Fixture.release()
        }

        function dialog() {
            return findChild(root.Window.window.contentItem, "dangerConfirmDialog")
        }

        // Double clicks the card's Stop (as a person does, a little time between the events)
        // and answers the question that stays open with `button`.
        function doubleClickStopAndAnswer(card, button, label) {
            const stop = findChild(card, "tailSecondAction")
            tryVerify(() => stop.enabled && !findChild(card, "tailSecondGuard").guarding)
            tryVerify(() => findChild(root.Window.window.contentItem, "dialogPressGuard") === null)
            mouseDoubleClickSequence(stop, stop.width / 2, stop.height / 2, Qt.LeftButton, Qt.NoModifier, 40)
            tryVerify(() => dialog() !== null && dialog().opened)
            const popup = dialog()
            tryCompare(popup, "settling", false)
            verify(popup.opened, "the rest of the double click closed the question")
            const answer = findChild(popup.contentItem, button)
            compare(answer.text, label)
            mouseClick(answer)
            tryVerify(() => dialog() === null)
        }

        function test_doubleClickOnStopLeavesTheQuestionOpen_data() {
            return [
                { tag: "receiving", receive: true, status: 2, id: 1 },
                { tag: "receive paused", receive: true, status: 3, id: 1 },
                { tag: "sending", receive: false, status: 2, id: 101 },
                { tag: "send paused", receive: false, status: 3, id: 101 },
            ]
        }
        function test_doubleClickOnStopLeavesTheQuestionOpen(data) {
            const model = data.receive ? Fixture.receiveModel([data.status]) : Fixture.sendModel([data.status])
            const page = createTemporaryObject(pageComponent, root, { receive: data.receive, model: model })
            Fixture.takeStops(page.actionFlow)
            model.init()
            const name = (data.receive ? "desktop-receive-item-" : "desktop-send-item-") + data.id
            tryVerify(() => findChild(page.cardList, name) !== null, 5000)
            const card = findChild(page.cardList, name)

            doubleClickStopAndAnswer(card, "dialogCancelButton", "Continue transfer")
            compare(Fixture.stops(), 0, "Continue transfer stopped it")
            verify(findChild(page.cardList, name) !== null)

            doubleClickStopAndAnswer(card, "dialogConfirmButton", "Stop transfer")
            tryVerify(() => Fixture.stops() === 1)
        }
    }
}
