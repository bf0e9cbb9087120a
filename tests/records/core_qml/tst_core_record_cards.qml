import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Records
import CoreRecordsTest

Item {
    id: top
    width: 760
    height: 1200

    Component {
        id: listComponent
        Rectangle {
            property alias list: cardList
            color: AppTheme.semanticColors.background
            width: 760
            height: 1200
            TransferCardSpacingScope {
                id: scope
                anchors.fill: parent
                anchors.margins: 20
                Component.onCompleted: scope.useDesktopRecordPageValues()
                RecordCardList {
                    id: cardList
                    anchors.fill: parent
                    actionFlow: TransferCardActionFlow {}
                }
            }
        }
    }

    TestCase {
        name: "CoreRecordCards"
        when: windowShown

        function cleanup() {
            Fixture.release()
        }

        function test_aCardOfThousandsOfFilesShowsThreeAndTheRest_data() {
            return [{ tag: "received", receive: true }, { tag: "sent", receive: false }]
        }
        // The record carries a card's worth of its 3,000 files: three rows, then the row that
        // counts the rest; the card stays a card's height.
        function test_aCardOfThousandsOfFilesShowsThreeAndTheRest(data) {
            compare(Fixture.failure, "")
            const page = createTemporaryObject(listComponent, top)
            page.list.receive = data.receive
            const model = data.receive ? Fixture.receiveModel() : Fixture.sendModel()
            page.list.model = model
            model.init()
            const id = data.receive ? Fixture.receivedId : Fixture.sentId
            const itemName = (data.receive ? "desktop-receive-item-" : "desktop-send-item-") + id
            tryVerify(() => findChild(page.list, itemName) !== null, 20000)
            const row = findChild(page.list, itemName)
            tryVerify(() => findChild(row, "transferPreviewMoreFiles") !== null, 20000)
            const more = findChild(row, "transferPreviewMoreFiles")
            tryCompare(more, "text", "2997 more files")
            verify(more.visible)
            const files = findChild(row, "transferPreviewFiles")
            verify(files)
            tryCompare(files, "count", 3)
            verify(row.height < page.height, "card height " + row.height)
        }
    }
}
