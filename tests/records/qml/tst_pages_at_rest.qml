import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Records
import RecordsTest

// The Received and Sent card lists draw no frame once nothing changes: with a finished card of
// thousands of files, with a card of every status (the pending one's answer row, the moving
// one's bar), with tiles showing their pictures, and after a change of appearance.
Item {
    id: root
    width: 760
    height: 1700

    Component {
        id: listComponent
        Rectangle {
            property alias list: cardList
            color: AppTheme.semanticColors.background
            width: 760
            height: 1700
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

    FrameCounter {
        id: frames
        window: root.Window.window
    }

    SignalSpy {
        id: themeChangeEnded
        target: AppTheme
        signalName: "changeEnded"
    }

    TestCase {
        name: "RecordPagesAtRest"
        when: windowShown

        function cleanup() {
            Fixture.setDark(false)
            Fixture.release()
        }

        function test_noFrameAtRest_data() {
            return [
                { tag: "received, finished card of 3000 files", receive: true,
                  model: () => Fixture.manyFilesModel(3000), cards: { 9: "completed" } },
                { tag: "received, every status", receive: true,
                  model: () => Fixture.receiveModel([1, 2, 3, 4, 6, 5]),
                  cards: { 1: "pending", 2: "transferring", 3: "paused", 4: "completed" } },
                { tag: "sent, every status", receive: false,
                  model: () => Fixture.sendModel([1, 2, 3, 4, 6, 5]),
                  cards: { 101: "pending", 102: "transferring", 103: "paused", 104: "completed" } },
                { tag: "received, tiles with their pictures", receive: true,
                  model: () => Fixture.uncoveredMediaModel(true, 4), cards: { 7: "completed" }, tiles: [0, 1] },
                { tag: "received, 3000 files after a change to dark", receive: true, dark: true,
                  model: () => Fixture.manyFilesModel(3000), cards: { 9: "completed" } },
            ]
        }
        function test_noFrameAtRest(data) {
            const page = createTemporaryObject(listComponent, root)
            page.list.receive = data.receive
            const model = data.model()
            page.list.model = model
            model.init()
            const prefix = data.receive ? "desktop-receive-item-" : "desktop-send-item-"
            for (const id in data.cards) {
                tryVerify(() => findChild(page.list, prefix + id) !== null, 10000, "row " + id)
                const row = findChild(page.list, prefix + id)
                tryVerify(() => findChild(row, "recordCard-" + data.cards[id]) !== null, 10000, data.cards[id])
            }
            for (const i of data.tiles || []) {
                tryVerify(() => {
                    const cell = findChild(page.list, "transfer-media-grid-cell-desktop-" + i)
                    const tile = cell ? findChild(cell, "mediaTile") : null
                    return tile !== null && tile.showsImage
                }, 10000, "picture " + i)
            }
            waitForRendering(page)
            if (data.dark) {
                // Counted once the blend has ended, however slowly its frames come.
                themeChangeEnded.clear()
                Fixture.setDark(true)
                tryCompare(themeChangeEnded, "count", 1, 30000, "the change to dark ended")
            }
            compare(frames.framesAtRest(), 0, "frames drawn at rest (-1: the page never went quiet)")
        }
    }
}
