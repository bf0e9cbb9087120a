#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMap>
#include <QSignalSpy>

#include "files/desktop_transfer_file_list_model.h"
#include "files/desktop_transfer_media_list_model.h"
#include "files/display_name_parts.h"
#include "files/media_grid_layout.h"
#include "files/media_grid_window_model.h"

using namespace pelu;

namespace {

TEST(DisplayNameTest, ExtensionIsSplitOnlyWhenItsDotIsInside)
{
    const struct {
        const char* name;
        bool directory;
        DisplayNameParts parts;
    } cases[] = {
        {"report.final.docx", false, {QStringLiteral("report.final"), QStringLiteral(".docx")}},
        {".env", false, {QStringLiteral(".env"), {}}},
        {"notes.", false, {QStringLiteral("notes."), {}}},
        {"Makefile", false, {QStringLiteral("Makefile"), {}}},
        {"photos.backup", true, {QStringLiteral("photos.backup"), {}}},
        {"a.b", false, {QStringLiteral("a"), QStringLiteral(".b")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitDisplayName(QString::fromUtf8(c.name), c.directory), c.parts) << c.name;
    }
}

TEST(MediaGridLayoutTest, VisibleHiddenAndOverflow)
{
    const struct {
        int items;
        bool expanded;
        int limit;
        int total;
        int visible, hidden, rows, overflowIndex; // -1: no overflow tile
    } cases[] = {
        {0, false, 8, -1, 0, 0, 0, -1},  {12, false, 8, -1, 8, 4, 2, 7}, // selection of 12, collapsed
        {12, true, 8, -1, 12, 0, 3, -1},                                 // expanded
        {3, false, 4, 10, 3, 6, 1, -1},                                  // record card: the fourth cell does not exist
        {4, false, 4, 9, 4, 5, 1, 3},                                    // record card: +5 on the fourth tile
        {8, false, 8, -1, 8, 0, 2, -1},                                  // exactly the limit
        {5, false, 8, -1, 5, 0, 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items, limit " << c.limit << ", total " << c.total);
        const int v = MediaGridLayout::visibleCount(c.items, c.expanded, c.limit);
        const int h = MediaGridLayout::hiddenCount(c.items, c.expanded, c.limit, c.total);
        EXPECT_EQ(v, c.visible);
        EXPECT_EQ(h, c.hidden);
        EXPECT_EQ(MediaGridLayout::rowCount(v), c.rows);
        int overflow = -1;
        for (int i = 0; i < v; ++i) {
            if (MediaGridLayout::isOverflowCell(i, c.expanded, c.limit, h))
                overflow = i;
        }
        EXPECT_EQ(overflow, c.overflowIndex);
    }
}

TEST(MediaGridLayoutTest, Hairlines)
{
    // Six tiles: rows of 4 and 2. Right hairline except the fourth column and the last tile;
    // bottom hairline except the last row.
    const bool right[] = {true, true, true, false, true, false};
    const bool bottom[] = {true, true, true, true, false, false};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(MediaGridLayout::hasRightHairline(i, 6), right[i]) << i;
        EXPECT_EQ(MediaGridLayout::hasBottomHairline(i, 6), bottom[i]) << i;
    }
}

DesktopTransferMediaItem tile(const char* id, bool loading = false, const char* preview = "")
{
    return {QString::fromUtf8(id),
            QString::fromUtf8(preview),
            {FileIcons::image, 26, 0xFF7E57C2},
            false,
            false,
            loading,
            QStringLiteral("IMG_%1.jpg").arg(QString::fromUtf8(id))};
}

// `count` tiles with ids "0", "1", ...
QList<DesktopTransferMediaItem> numberedTiles(int count)
{
    QList<DesktopTransferMediaItem> items;
    for (int i = 0; i < count; ++i)
        items << tile(QByteArray::number(i).constData());
    return items;
}

TEST(KeyedModelTest, RowsFollowTheirIdsWithoutResets)
{
    DesktopTransferMediaListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    model.setItems({tile("a", true), tile("b", true), tile("c", true)});
    EXPECT_EQ(model.count(), 3);
    // New rows in a run come as one insertion (a view of 10,000 tiles adds them at once).
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);

    // One preview arrives: one dataChanged of that row with only its roles.
    model.setItems({tile("a", true), tile("b", false, "/t/b.png"), tile("c", true)});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    const auto roles = changed[0][2].value<QList<int>>();
    EXPECT_TRUE(roles.contains(DesktopTransferMediaListModel::PreviewPathRole));
    EXPECT_TRUE(roles.contains(DesktopTransferMediaListModel::LoadingRole));
    EXPECT_FALSE(roles.contains(DesktopTransferMediaListModel::IconNameRole));

    // Removal, move and insertion keep the other rows.
    model.setItems({tile("c", true), tile("d"), tile("a", true)});
    EXPECT_EQ(removed.count(), 1);
    QStringList ids;
    for (const auto& item : model.items())
        ids << item.id;
    EXPECT_EQ(ids, (QStringList{"c", "d", "a"}));
    EXPECT_EQ(model.data(model.index(1), DesktopTransferMediaListModel::IconColorRole).toString(),
              QStringLiteral("#ff7e57c2"));
    model.setItems({});
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(resets.count(), 0);
}

// Rows that go in runs leave as one removal per run, and the rest keep their order.
TEST(KeyedModelTest, GoneRowsLeaveOneRunAtATime)
{
    struct Case {
        const char* what;
        QStringList before, after;
        QList<QPair<int, int>> removals; // first, last; in the order they come
    };
    const Case cases[] = {
        {"everything", {"a", "b", "c", "d"}, {}, {{0, 3}}},
        {"runs between kept rows", {"a", "b", "c", "d", "e", "f", "g"}, {"b", "e"}, {{5, 6}, {2, 3}, {0, 0}}},
        {"single rows", {"a", "b", "c", "d", "e"}, {"a", "c", "e"}, {{3, 3}, {1, 1}}},
        {"the head, with a new row", {"a", "b", "c", "d"}, {"x", "c", "d"}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        DesktopTransferMediaListModel model;
        QList<DesktopTransferMediaItem> items;
        for (const QString& id : c.before)
            items << tile(id.toUtf8().constData());
        model.setItems(items);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QList<QPair<int, int>> removals;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex&, int first, int last) { removals << qMakePair(first, last); });
        items.clear();
        for (const QString& id : c.after)
            items << tile(id.toUtf8().constData());
        model.setItems(items);
        EXPECT_EQ(removals, c.removals) << c.what;
        QStringList ids;
        for (const auto& item : model.items())
            ids << item.id;
        EXPECT_EQ(ids, c.after) << c.what;
    }
}

// A cleared or much shorter list gives its storage back: a cleared selection of 22,000 files
// leaves no room for 22,000 rows behind.
TEST(KeyedModelTest, AShrunkListGivesBackItsStorage)
{
    struct Case {
        const char* what;
        int before, after;
    };
    const Case cases[] = {{"cleared", 22000, 0}, {"down to a few", 3000, 10}};
    for (const Case& c : cases) {
        DesktopTransferMediaListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        const QList<DesktopTransferMediaItem> items = numberedTiles(c.before);
        model.setItems(items);
        model.setItems(items.mid(0, c.after));
        EXPECT_EQ(model.count(), c.after) << c.what;
        EXPECT_LE(model.items().capacity(), 2 * c.after) << c.what;
    }
}

// Clearing a selection of 3,000 tiles changes a grid's window once, so its cells are made again
// once, not once per tile.
TEST(MediaGridWindowTest, AClearedSourceResetsTheWindowOnce)
{
    DesktopTransferMediaListModel source;
    source.setItems(numberedTiles(3000));
    MediaGridWindowModel window;
    QAbstractItemModelTester tester(&window, QAbstractItemModelTester::FailureReportingMode::Fatal);
    window.setSourceModel(&source);
    window.setWindow(0, 8);
    QSignalSpy resets(&window, &QAbstractItemModel::modelReset);
    source.setItems({});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(window.rowCount(), 0);
}

// The ids the window shows, in source order (its rows are slots in any order).
QStringList windowIds(const MediaGridWindowModel& window)
{
    QMap<int, QString> bySource;
    for (int row = 0; row < window.rowCount(); ++row)
        bySource.insert(window.data(window.index(row), MediaGridWindowModel::SourceIndexRole).toInt(),
                        window.data(window.index(row), DesktopTransferMediaListModel::ItemIdRole).toString());
    return bySource.values();
}

// Moving the window hands the slots of rows that left to rows that came in (their delegates are
// reused; rows come and go only when the window grows or shrinks), is clamped to the source, and
// a source change inside the window arrives as one slot's change.
TEST(MediaGridWindowTest, ReusesSlotsAndFollowsTheSource)
{
    DesktopTransferMediaListModel source;
    QList<DesktopTransferMediaItem> items = numberedTiles(20);
    source.setItems(items);
    MediaGridWindowModel window;
    QAbstractItemModelTester tester(&window, QAbstractItemModelTester::FailureReportingMode::Fatal);
    window.setSourceModel(&source);
    window.setWindow(4, 12);
    EXPECT_EQ(windowIds(window), (QStringList{"4", "5", "6", "7", "8", "9", "10", "11"}));
    EXPECT_EQ(window.data(window.index(0), MediaGridWindowModel::SourceIndexRole).toInt(), 4);

    struct Move {
        QList<int> range;
        QStringList ids;
        int removedRows, insertedRows, changedRows;
    };
    const Move moves[] = {
        {{8, 16}, {"8", "9", "10", "11", "12", "13", "14", "15"}, 0, 0, 4}, // down by a row: 4 slots reused
        {{4, 12}, {"4", "5", "6", "7", "8", "9", "10", "11"}, 0, 0, 4},     // and back up
        {{16, 40}, {"16", "17", "18", "19"}, 4, 0, 4},                      // past the end: clamped, shrinks
        {{0, 4}, {"0", "1", "2", "3"}, 0, 0, 4},                            // a jump: nothing in common
        {{0, 12}, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, 0, 8, 0}, // grows
        {{2, 6}, {"2", "3", "4", "5"}, 8, 0, 0},                                            // shrinks at both ends
    };
    for (const Move& m : moves) {
        int removed = 0, inserted = 0, changed = 0;
        auto r = QObject::connect(&window, &QAbstractItemModel::rowsRemoved,
                                  [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        auto i = QObject::connect(&window, &QAbstractItemModel::rowsInserted,
                                  [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        auto c =
            QObject::connect(&window, &QAbstractItemModel::dataChanged,
                             [&](const QModelIndex& tl, const QModelIndex& br) { changed += br.row() - tl.row() + 1; });
        window.setWindowRange(m.range);
        QObject::disconnect(r);
        QObject::disconnect(i);
        QObject::disconnect(c);
        EXPECT_EQ(windowIds(window), m.ids) << m.range[0];
        EXPECT_EQ(window.rowCount(), m.ids.size()) << m.range[0];
        EXPECT_EQ(removed, m.removedRows) << m.range[0];
        EXPECT_EQ(inserted, m.insertedRows) << m.range[0];
        EXPECT_EQ(changed, m.changedRows) << m.range[0];
    }
    window.setWindowRange({0, 4});

    QSignalSpy changed(&window, &QAbstractItemModel::dataChanged);
    items[2] = tile("2", false, "/t/2.png");
    items[9] = tile("9", false, "/t/9.png");
    source.setItems(items);
    ASSERT_EQ(changed.count(), 1); // row 9 is outside the window
    const QModelIndex slot = changed[0][0].toModelIndex();
    EXPECT_EQ(window.data(slot, MediaGridWindowModel::SourceIndexRole).toInt(), 2);
    EXPECT_EQ(window.data(slot, DesktopTransferMediaListModel::PreviewPathRole).toString(), "/t/2.png");

    items.remove(0, 2);
    source.setItems(items);
    EXPECT_EQ(windowIds(window), (QStringList{"2", "3", "4", "5"}));
}

TEST(KeyedModelTest, FileRowsFromQmlMaps)
{
    DesktopTransferFileListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setItemsFromVariant({QVariantMap{{"id", "/x/report.final.docx"},
                                           {"name", "report.final.docx"},
                                           {"sizeText", "1.5 KB"},
                                           {"iconName", FileIcons::word},
                                           {"iconColor", "#ff2b579a"},
                                           {"kind", 3}},
                               QVariantMap{{"id", "/x/photos.backup"}, {"name", "photos.backup"}, {"kind", 0}}});
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(model.data(model.index(0), DesktopTransferFileListModel::NameExtensionRole).toString(),
              QStringLiteral(".docx"));
    EXPECT_EQ(model.data(model.index(1), DesktopTransferFileListModel::NameExtensionRole).toString(), QString());
    EXPECT_EQ(model.data(model.index(1), DesktopTransferFileListModel::IconColorRole).toString(), QString());
    EXPECT_EQ(model.items()[0].icon, (FileIcon{FileIcons::word, 22, 0xFF2B579A}));
}

} // namespace
