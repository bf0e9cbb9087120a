import QtQuick
import QtTest
import Pelu.Controls
import Pelu.Files
import FilesTest
import "../../support/peer_text_checks.js" as PeerTextChecks

Item {
    id: top
    width: 480
    height: 1000

    readonly property var typeNames: ["photo.jpg", "clip.mp4", "song.mp3", "letter.docx", "sheet.xlsx",
        "data.csv", "deck.pptx", "manual.pdf", "readme.md", "plan.xmind", "novel.epub", "poster.psd",
        "font.ttf", "store.sqlite", "setup.exe", "essay.odt", "backup.zip", "main.cpp", "notes.txt", "blob.bin"]

    function fileItems(names) {
        return names.map((n, i) => ({
            id: "/home/u/" + n, name: n, sizeText: (i + 1) * 1.5 + " KB",
            iconName: FileVisuals.iconName(n, n === "photos"), iconColor: FileVisuals.iconColor(n, n === "photos"),
            kind: n === "photos" ? DesktopTransferFileKind.Directory : DesktopTransferFileKind.File
        }))
    }
    function mediaItems(count, extra) {
        const out = []
        for (let i = 0; i < count; ++i) {
            const item = {id: "m" + i, previewPath: Fixtures.dir + "/m" + (i % 12) + ".png",
                          iconName: FileVisuals.iconName("x.jpg"), iconColor: FileVisuals.iconColor("x.jpg"),
                          isVideo: false, isLivePhoto: false, loading: false}
            out.push(Object.assign(item, extra ? extra(i) : {}))
        }
        return out
    }
    function shot(item, name) {
        if (Fixtures.screenshotDir.length === 0)
            return
        // Screenshots only: finish the theme's colour change at once.
        ThemeBlend.finish()
        displayCase.waitForRendering(item)
        const image = displayCase.grabImage(item)
        image.save(Fixtures.screenshotDir + "/" + name + (AppTheme.dark ? "-dark" : "-light") + ".png")
    }

    DesktopTransferFileListModel { id: fileModel }
    DesktopTransferMediaListModel { id: mediaModel }

    Rectangle {
        id: surface
        width: 400
        height: column.height + 32
        color: AppTheme.surfaces.card
        Column {
            id: column
            x: 16
            y: 16
            width: 368
            spacing: 12
            DesktopTransferFileList {
                id: list
                width: parent.width
                model: fileModel
            }
            DesktopTransferMediaGrid {
                id: grid
                width: parent.width
                model: mediaModel
            }
        }
    }

    SignalSpy { id: showMoreSpy; target: grid; signalName: "showMore" }
    SignalSpy { id: tapSpy; target: grid; signalName: "tapped" }
    SignalSpy { id: rowTapSpy; target: list; signalName: "tapped" }

    TestCase {
        id: displayCase
        name: "FileDisplay"
        when: windowShown

        function init() {
            fileModel.setItemsFromVariant([])
            mediaModel.setItemsFromVariant([])
            grid.expanded = false
            grid.collapsedLimit = 8
            grid.totalCount = -1
            list.showSizes = false
            Fixtures.setDark(false)
            showMoreSpy.clear()
            tapSpy.clear()
            rowTapSpy.clear()
        }

        function dividers(count) {
            let n = 0
            for (let i = 0; i < count; ++i) {
                const row = findChild(list, "transfer-file-row-" + i)
                if (findChild(row, "divider").visible)
                    ++n
            }
            return n
        }

        function cell(i) { return findChild(grid, "transfer-media-grid-cell-desktop-" + i) }
        // Every plain tile of cells [first, last) shows its picture.
        function picturesShown(first, last) {
            for (let i = first; i < last; ++i) {
                const tile = findChild(cell(i), "mediaTile")
                if (!tile || !tile.showsImage)
                    return false
            }
            return true
        }

        function test_emptyElementsTakeNoSpace() {
            tryCompare(list, "height", 0)
            compare(grid.height, 0)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(surface, "empty")
            }
        }

        // A received name draws only inside its text, between its neighbours, and its direction
        // controls change nothing in the list.
        function test_hostileNames() {
            const look = (name) => {
                fileModel.setItemsFromVariant(fileItems(["top.txt", name, "bottom.txt"]))
                tryCompare(list, "count", 3)
                const stem = findChild(findChild(list, "transfer-file-row-1"), "name")
                tryVerify(() => stem.text.indexOf(name.slice(0, 1)) >= 0)
                return { image: PeerTextChecks.settledImage(displayCase, surface), box: PeerTextChecks.boxIn(surface, stem) }
            }
            const plain = look("a.txt")
            const marked = look(PeerTextChecks.stackedMarks + ".txt")
            compare(PeerTextChecks.changedOutside(plain.image, marked.image, marked.box), 0)
            verify(look("photo\u202Egnp.exe").image.equals(look("photognp.exe").image))
        }

        function test_rowsDividersAndDimmedExtensions() {
            fileModel.setItemsFromVariant(fileItems(["report.final.docx"]))
            compare(list.count, 1)
            compare(dividers(1), 0)
            fileModel.setItemsFromVariant(fileItems(["report.final.docx", ".env", "photos"]))
            compare(list.count, 3)
            tryVerify(() => list.height > 100)
            compare(dividers(3), 2)
            const first = findChild(list, "transfer-file-row-0")
            compare(findChild(first, "name").text, "\u2068report.final\u2069")
            compare(findChild(first, "extension").text, "\u2068.docx\u2069")
            verify(findChild(first, "extension").visible)
            const env = findChild(list, "transfer-file-row-1")
            compare(findChild(env, "name").text, "\u2068.env\u2069")
            verify(!findChild(env, "extension").visible)
            mouseClick(first)
            compare(rowTapSpy.count, 1)
            compare(rowTapSpy.signalArguments[0][0], "/home/u/report.final.docx")
        }

        function test_sizesFadeInAndKeepTheirSpace() {
            fileModel.setItemsFromVariant(fileItems(["a.txt", "b.pdf", "photos"]))
            const size = findChild(findChild(list, "transfer-file-row-0"), "size")
            const x = size.x
            compare(size.opacity, 0)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                list.showSizes = false
                tryCompare(size, "opacity", 0)
                shot(surface, "rows-sizes-hidden")
                list.showSizes = true
                tryCompare(size, "opacity", 1)
                compare(size.x, x)
                shot(surface, "rows-three")
            }
            fileModel.setItemsFromVariant(fileItems(["one.docx"]))
            tryVerify(() => list.height < 100)
            shot(surface, "rows-one")
        }

        function test_twelveMediaCollapseToAnOverflowTile() {
            mediaModel.setItemsFromVariant(mediaItems(12))
            compare(grid.visibleCount, 8)
            compare(grid.rows, 2)
            fuzzyCompare(grid.height, 2 * grid.width / 4, 0.01)
            verify(!cell(8) || !cell(8).visible)
            const overflow = findChild(cell(7), "overflowTile")
            verify(overflow !== null)
            compare(findChild(overflow, "overflowCount").text, "+4")
            compare(overflow.Accessible.name, "View more media, 4 items")
            compare(overflow.Accessible.role, Accessible.Button)
            tryVerify(() => findChild(cell(6), "overflowTile") === null)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                tryVerify(() => findChild(cell(0), "fallbackIcon") && !findChild(cell(0), "fallbackIcon").visible)
                tryVerify(() => picturesShown(0, 7))
                shot(surface, "media-collapsed")
            }
            mouseClick(cell(7))
            compare(showMoreSpy.count, 1)
            mouseClick(cell(2))
            compare(tapSpy.count, 1)
            compare(tapSpy.signalArguments[0][0], "m2")

            grid.expanded = true
            compare(grid.visibleCount, 12)
            compare(grid.rows, 3)
            verify(cell(11).visible)
            tryVerify(() => findChild(cell(7), "overflowTile") === null)
            tryVerify(() => picturesShown(0, 12))
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(surface, "media-expanded")
            }
        }

        function test_recordCardCounts() {
            grid.collapsedLimit = 4
            grid.totalCount = 10
            mediaModel.setItemsFromVariant(mediaItems(3))
            compare(grid.visibleCount, 3)
            tryVerify(() => findChild(cell(2), "overflowTile") === null)
            grid.totalCount = 9
            mediaModel.setItemsFromVariant(mediaItems(4))
            compare(findChild(findChild(cell(3), "overflowTile"), "overflowCount").text, "+5")
            grid.totalCount = -1
            compare(grid.hiddenCount, 0)
            tryVerify(() => findChild(cell(3), "overflowTile") === null)
        }

        function test_hairlinesOfAPartialRow() {
            mediaModel.setItemsFromVariant(mediaItems(6))
            verify(findChild(cell(0), "rightHairline").visible)
            verify(!findChild(cell(3), "rightHairline").visible)
            verify(!findChild(cell(5), "rightHairline").visible)
            verify(findChild(cell(3), "bottomHairline").visible)
            verify(!findChild(cell(4), "bottomHairline").visible)
        }

        function test_loadingBadgesAndCorruptPreview() {
            mediaModel.setItemsFromVariant(mediaItems(4, i => i === 0 ? {previewPath: "", loading: true, isVideo: true}
                                                     : i === 1 ? {isLivePhoto: true}
                                                     : i === 2 ? {previewPath: Fixtures.dir + "/corrupt.png"}
                                                     : {isVideo: true}))
            const loading = cell(0)
            verify(findChild(loading, "spinner").visible)
            verify(!findChild(loading, "fallbackIcon").visible)
            verify(findChild(loading, "videoBadge").visible)
            verify(findChild(cell(1), "liveBadge").visible)
            tryVerify(() => findChild(cell(2), "fallbackIcon").visible)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(surface, "media-states")
            }
        }

        // Both badges 8 pixels from the upper left edges; the fallback on the surface colour;
        // the keyboard-focused overflow tile takes the hover tint.
        function test_tileSurfaceBadgesAndFocusTint() {
            mediaModel.setItemsFromVariant(mediaItems(12, i => i === 0 ? {isVideo: true, isLivePhoto: true}
                                                      : i === 1 ? {previewPath: Fixtures.dir + "/corrupt.png"}
                                                      : {}))
            const first = findChild(cell(0), "mediaTile")
            for (const badge of ["videoBadge", "liveBadge"]) {
                const place = findChild(first, badge).mapToItem(first, 0, 0)
                compare([place.x, place.y], [8, 8], badge)
            }
            tryVerify(() => findChild(cell(1), "fallbackIcon").visible)
            compare(findChild(cell(1), "tileSurface").color, AppTheme.semanticColors.surface)
            const tint = findChild(cell(7), "tileTint")
            compare(tint.color.a, 0)
            findChild(cell(7), "overflowTile").forceActiveFocus(Qt.TabFocusReason)
            fuzzyCompare(tint.color.a, 0.035, 0.002)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                fuzzyCompare(tint.color.a, 0.035, 0.002)
                shot(surface, "media-badges-focus")
            }
        }

        // A name too long for its row is one line that ends in an ellipsis, wherever the cut falls.
        function test_longNamesAreCutAtTheirEnd_data() {
            return [
                { tag: "fits", name: "report.final.docx", stemCut: false, extension: ".docx" },
                { tag: "long stem", name: "a quarterly report of every office and every branch abroad.docx",
                  stemCut: true, extension: "" },
                { tag: "long extension", name: "notes.quarterly-report-of-every-office-and-every-branch-abroad",
                  stemCut: false, extension: "cut" },
            ]
        }
        function test_longNamesAreCutAtTheirEnd(data) {
            fileModel.setItemsFromVariant(fileItems([data.name]))
            const row = findChild(list, "transfer-file-row-0")
            const stem = findChild(row, "name")
            const extension = findChild(row, "extension")
            compare(stem.truncated, data.stemCut)
            compare(stem.lineCount, 1)
            if (data.extension === "")
                verify(!extension.visible, "the extension gives way to the stem's ellipsis")
            else
                verify(extension.visible)
            compare(extension.truncated, data.extension === "cut")
            verify(stem.width + (extension.visible ? extension.width : 0) <= stem.parent.width + 0.5)
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(surface, "file-name-" + data.tag.replace(" ", "-"))
            }
        }

        function test_allTwentyTypes() {
            fileModel.setItemsFromVariant(fileItems(typeNames))
            compare(list.count, 20)
            list.showSizes = true
            for (const dark of [false, true]) {
                Fixtures.setDark(dark)
                shot(surface, "types")
            }
        }
    }

    // Thousands of rows in a list held to 300 pixels, between two other Tab stops.
    Column {
        id: longColumn
        visible: false
        width: 400
        Rectangle {
            id: beforeList
            objectName: "beforeList"
            width: 10
            height: 10
            activeFocusOnTab: true
        }
        DesktopTransferFileList {
            id: longList
            width: 400
            maximumHeight: 300
            model: DesktopTransferFileListModel { id: longModel }
        }
        Rectangle {
            objectName: "afterList"
            width: 10
            height: 10
            activeFocusOnTab: true
        }
    }

    TestCase {
        name: "FileListWindow"
        when: windowShown

        readonly property int total: 5000

        function init() {
            if (longModel.count !== total) {
                const names = []
                for (let i = 0; i < total; ++i)
                    names.push("file-" + i + ".txt")
                longModel.setItemsFromVariant(top.fileItems(names))
            }
            view().currentIndex = 0
            view().positionViewAtBeginning()
            longColumn.visible = true
        }
        function cleanup() {
            longColumn.visible = false
        }

        function view() { return findChild(longList, "transfer-file-list-view") }
        function rowsMade() {
            let n = 0
            const rows = view().contentItem.children
            for (let i = 0; i < rows.length; ++i)
                if (rows[i].objectName.indexOf("transfer-file-row-") === 0)
                    ++n
            return n
        }
        function focusedName() {
            for (let item = top.Window.window.activeFocusItem; item; item = item.parent)
                if (item.objectName.length > 0)
                    return item.objectName
            return ""
        }
        // The row is wholly inside the list's visible part.
        function inView(row) {
            const y = row.mapToItem(view(), 0, 0).y
            return y >= -0.5 && y + row.height <= view().height + 0.5
        }
        function focusRow(index) {
            view().currentIndex = index
            view().positionViewAtIndex(index, ListView.Contain)
            beforeList.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "transfer-file-row-" + index)
        }

        function test_onlyRowsNearTheViewExist() {
            compare(longList.count, total)
            compare(longList.height, 300)
            verify(view().contentHeight > 100 * 300)
            tryVerify(() => rowsMade() < 40, 5000, "rows made: " + rowsMade())
            verify(findChild(longList, "transfer-file-row-3") !== null)
            tryVerify(() => findChild(longList, "transfer-file-row-2500") === null)
            view().contentY = view().contentHeight / 2
            tryVerify(() => findChild(longList, "transfer-file-row-2500") !== null)
            // Only the current row stays of those above.
            tryVerify(() => findChild(longList, "transfer-file-row-3") === null)
            tryVerify(() => rowsMade() < 40, 5000, "rows made: " + rowsMade())
            view().contentY = 0
        }

        // The list is one Tab stop: its current row, whichever it is.
        function test_theListIsOneTabStop() {
            focusRow(0)
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "afterList")
            keyClick(Qt.Key_Backtab)
            compare(focusedName(), "transfer-file-row-0")
            keyClick(Qt.Key_Backtab)
            compare(focusedName(), "beforeList")
            // Taken again after a scroll elsewhere, the current row comes back into view.
            focusRow(1200)
            beforeList.forceActiveFocus(Qt.TabFocusReason)
            view().contentY = 0
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "transfer-file-row-1200")
            verify(inView(findChild(longList, "transfer-file-row-1200")))
        }

        // The keys move the current row and the view with it; rows stay few.
        function test_keysScrollTheList_data() {
            // `to` of the rows that one page holds.
            return [
                { tag: "end", from: 0, key: Qt.Key_End, to: p => total - 1 },
                { tag: "page down", from: 0, key: Qt.Key_PageDown, to: p => p },
                { tag: "page down twice", from: 0, key: Qt.Key_PageDown, times: 2, to: p => 2 * p },
                { tag: "down", from: 0, key: Qt.Key_Down, to: p => 1 },
                { tag: "home", from: total - 1, key: Qt.Key_Home, to: p => 0 },
                { tag: "page up", from: total - 1, key: Qt.Key_PageUp, to: p => total - 1 - p },
                { tag: "page up near the top", from: 2, key: Qt.Key_PageUp, to: p => 0 },
                { tag: "up", from: 2500, key: Qt.Key_Up, to: p => 2499 },
            ]
        }
        function test_keysScrollTheList(data) {
            focusRow(data.from)
            const rowHeight = findChild(longList, "transfer-file-row-" + data.from).height
            const to = data.to(Math.floor(300 / rowHeight))
            const before = view().contentY
            for (let i = 0; i < (data.times || 1); ++i)
                keyClick(data.key)
            compare(view().currentIndex, to)
            compare(focusedName(), "transfer-file-row-" + to)
            const row = findChild(longList, "transfer-file-row-" + to)
            verify(inView(row), "row " + to + " at " + row.mapToItem(view(), 0, 0).y)
            if (Math.abs(to - data.from) > 10)
                verify(view().contentY !== before)
            tryVerify(() => rowsMade() < 40, 5000, "rows made: " + rowsMade())
        }

        // Space and Enter tap the focused row.
        function test_keysTapTheFocusedRow() {
            rowTapSpy.target = longList
            rowTapSpy.clear()
            focusRow(0)
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            compare(rowTapSpy.count, 2)
            compare(rowTapSpy.signalArguments[1][0], "/home/u/file-" + (total - 1) + ".txt")
            rowTapSpy.target = list
        }
    }

    // A long expanded grid inside a scroll area: only rows near the view have tiles.
    Flickable {
        id: scroller
        x: 0
        y: 0
        width: 400
        height: 300
        visible: false
        contentHeight: bigGrid.height
        DesktopTransferMediaGrid {
            id: bigGrid
            width: 400
            expanded: true
            model: DesktopTransferMediaListModel { id: bigModel }
        }
    }

    // A grid below a block that shrinks: it comes into view without any scrolling.
    Flickable {
        id: movingScroller
        width: 400
        height: 300
        visible: false
        contentHeight: movingColumn.height
        Column {
            id: movingColumn
            width: 400
            Rectangle {
                id: blockAbove
                width: 400
                height: 1000
            }
            DesktopTransferMediaGrid {
                id: movingGrid
                width: 400
                expanded: true
                model: DesktopTransferMediaListModel { id: movingModel }
            }
        }
    }

    TestCase {
        name: "MediaGridWindow"
        when: windowShown

        function cleanup() {
            scroller.visible = false
            movingScroller.visible = false
        }

        function liveTiles(grid) {
            grid = grid || bigGrid
            let n = 0
            for (let i = 0; i < grid.itemCount; ++i) {
                const c = findChild(grid, "transfer-media-grid-cell-desktop-" + i)
                if (c && findChild(c, "fallbackIcon"))
                    ++n
            }
            return n
        }

        function test_tilesFollowAGridThatMovesWithoutAScroll() {
            movingModel.setItemsFromVariant(top.mediaItems(4, i => ({previewPath: ""})))
            movingScroller.visible = true
            tryCompare(movingGrid, "y", 1000)
            tryVerify(() => liveTiles(movingGrid) === 0)
            blockAbove.height = 100
            tryCompare(movingGrid, "y", 100)
            compare(movingScroller.contentY, 0)
            tryVerify(() => liveTiles(movingGrid) === 4)
            // Away again below the view, as a card above grows.
            blockAbove.height = 1000
            tryVerify(() => liveTiles(movingGrid) === 0)
        }

        function test_tilesOnlyNearTheView() {
            bigModel.setItemsFromVariant(top.mediaItems(400, i => ({previewPath: ""})))
            scroller.visible = true
            compare(bigGrid.rows, 100)
            compare(bigGrid.height, 100 * 100)
            // 3 rows in view plus 2 above and below at most.
            verify(liveTiles() <= 4 * 6, liveTiles())
            verify(liveTiles() >= 4 * 3, liveTiles())
            scroller.contentY = 5000
            compare(bigGrid.rowWindow[0], 48)
            verify(findChild(findChild(bigGrid, "transfer-media-grid-cell-desktop-200"), "fallbackIcon") !== null)
            tryVerify(() => findChild(findChild(bigGrid, "transfer-media-grid-cell-desktop-0"), "fallbackIcon") === null)
            scroller.visible = false
        }
    }
}
