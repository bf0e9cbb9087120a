#pragma once

#include <memory>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include "core2host/ffi.pb.h"
#include "files/preview_actions.h"
#include "records/detail_preview_scheduler.h"
#include "records/transfer_detail_models.h"

namespace pelu {

class IFFICaller;

// What the detail page does to the outside world besides the core.
class TransferDetailActions {
public:
    virtual ~TransferDetailActions() = default;
    virtual QCoro::Task<void> openFile(QString path, QObject* context) = 0;
    virtual QCoro::Task<DesktopFileRevealResult> reveal(QString path, bool isDirectory) = 0;
    // Whether anything exists at the path; a failure counts as absent.
    virtual QCoro::Task<bool> pathExists(QString path) = 0;
    virtual void copyText(const QString& text) = 0;
};

// The system's: the preview dispatcher, the file manager, a worker-thread look-up, the clipboard.
class SystemTransferDetailActions final : public TransferDetailActions {
public:
    QCoro::Task<void> openFile(QString path, QObject* context) override;
    QCoro::Task<DesktopFileRevealResult> reveal(QString path, bool isDirectory) override;
    QCoro::Task<bool> pathExists(QString path) override;
    void copyText(const QString& text) override;
};

// The part of the page's state that is not the tree or the grid.
struct TransferDetailValue {
    int category = core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD;
    int mediaCount = 0;
    int fileCount = 0;
    int directoryCount = 0;
    int direction = core2host::TRANSFER_DETAIL_DIRECTION_UNKNOWN;
    int status = core2host_entity::TRANSFER_STATUS_UNKNOWN;
    bool isLoading = false;
    bool hasError = false;
    bool hasMore = true;
    int itemCount = 0;

    bool incompleteReceive() const;
    bool failedReceive() const;
    // Tabs in order All, media, files, folders: (category, count) of those that exist.
    QList<std::pair<int, int>> availableCategories() const;
    bool showsMediaGrid() const;
    bool operator==(const TransferDetailValue&) const = default;
};

// One item of a detail page, shared by the lists that hold it and the rows that show it.
using DetailItem = std::shared_ptr<const core2host::TransferItemDetail>;

// The state of one transfer detail page: pages the transfer's top-level items 50 at a time,
// keeps the folder tree (children paged per folder, kept when collapsed) as one flat list of
// visible rows, the media grid and its thumbnails, and the item actions. Made by the page,
// closed when it goes away; replies after that, or from before a category change, are dropped.
class TransferDetailPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString transferId READ transferIdText WRITE setTransferIdText NOTIFY transferIdChanged)
    Q_PROPERTY(int initialCategory READ initialCategory WRITE setInitialCategory NOTIFY initialCategoryChanged)
    Q_PROPERTY(int category READ category NOTIFY stateChanged)
    Q_PROPERTY(int mediaCount READ mediaCount NOTIFY stateChanged)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY stateChanged)
    Q_PROPERTY(int directoryCount READ directoryCount NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY stateChanged)
    Q_PROPERTY(bool incompleteReceive READ incompleteReceive NOTIFY stateChanged)
    Q_PROPERTY(bool failedReceive READ failedReceive NOTIFY stateChanged)
    Q_PROPERTY(bool showsMediaGrid READ showsMediaGrid NOTIFY stateChanged)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY stateChanged)
    Q_PROPERTY(pelu::TransferDetailTreeModel* treeModel READ treeModel CONSTANT)
    Q_PROPERTY(pelu::TransferDetailMediaModel* mediaModel READ mediaModel CONSTANT)
public:
    static constexpr quint32 kPageSize = 50;
    static constexpr double kLoadMoreExtent = 480;
    // The id of the list's tail row and the grid's tail cell (no item key holds a NUL).
    static QString tailId() { return QString(QChar(0)) + QStringLiteral("tail"); }

    explicit TransferDetailPageState(QObject* parent = nullptr);
    ~TransferDetailPageState() override;

    // Tests: before start().
    void setActionsForTesting(std::unique_ptr<TransferDetailActions> actions);
    void setPreviewBuilderForTesting(DetailPreviewScheduler::Builder builder);

    QString transferIdText() const { return QString::number(transferId_); }
    void setTransferIdText(const QString& text);
    quint64 transferId() const { return transferId_; }
    int initialCategory() const { return initialCategory_; }
    void setInitialCategory(int category);

    const TransferDetailValue& value() const { return value_; }
    int category() const { return value_.category; }
    int mediaCount() const { return value_.mediaCount; }
    int fileCount() const { return value_.fileCount; }
    int directoryCount() const { return value_.directoryCount; }
    bool isLoading() const { return value_.isLoading; }
    bool hasError() const { return value_.hasError; }
    int itemCount() const { return value_.itemCount; }
    bool incompleteReceive() const { return value_.incompleteReceive(); }
    bool failedReceive() const { return value_.failedReceive(); }
    bool showsMediaGrid() const { return value_.showsMediaGrid(); }
    QVariantList tabs() const;
    TransferDetailTreeModel* treeModel() { return &treeModel_; }
    TransferDetailMediaModel* mediaModel() { return &mediaModel_; }
    const QList<DetailItem>& items() const { return items_; }
    bool isExpanded(const QString& path) const { return expandedPaths_.contains(path); }

    // Binds the core caller and the scheduler, then loads the first page.
    Q_INVOKABLE void start();
    // Drops later replies and queued thumbnails.
    Q_INVOKABLE void close();

    Q_INVOKABLE void loadNextPage();
    Q_INVOKABLE void selectCategory(int category);
    Q_INVOKABLE void toggleDirectory(const QString& path);
    Q_INVOKABLE void loadDirectoryPage(const QString& path);
    // The view reports the content left below its visible part after each change of content,
    // size or position; little left loads the next page.
    // `byScroll` tells a move of the user's from a change of content or size; after a failure
    // only the former tries again.
    Q_INVOKABLE void viewExtentChanged(double extentBelow, bool byScroll = false);

    // A tap on a tree row: a folder toggles, a status row retries or loads more, an item opens.
    Q_INVOKABLE void activateRow(const QString& rowId);
    // Keyboard on a tree row (Qt::Key); true when the key was used.
    Q_INVOKABLE bool handleRowKey(const QString& rowId, int key);
    Q_INVOKABLE void activateTile(const QString& tileId);
    // Settles the entries, then emits contextMenuReady unless the page closed meanwhile.
    Q_INVOKABLE void requestContextMenu(const QString& id, double x, double y);
    Q_INVOKABLE void chooseMenuEntry(const QString& id, const QString& value);
    // A tile that exists asks for its thumbnail.
    Q_INVOKABLE void requestThumbnail(const QString& tileId);

    QCoro::Task<void> _loadNextPage();
    QCoro::Task<void> _toggleDirectoryTree(QString path);
    QCoro::Task<void> _loadDirectoryPage(QString path);
    QCoro::Task<void> _openItem(core2host::TransferItemDetail item);
    QCoro::Task<void> _showItemContextMenu(QString id, double x, double y);
    QCoro::Task<void> _chooseMenuEntry(QString id, QString value);
    QCoro::Task<void> _resolveThumbnail(QString tileId, core2host::TransferItemDetail item);

    static QString _directoryItemKey(const core2host::TransferItemDetail& item);
    // Appends the reply items whose tree key the list does not hold yet.
    static void _mergeTreeChildren(QList<DetailItem>& list,
                                   const google::protobuf::RepeatedPtrField<core2host::TransferItemDetail>& items);
    static bool isDirectory(const core2host::TransferItemDetail& item);

signals:
    void transferIdChanged();
    void initialCategoryChanged();
    void stateChanged();
    // The category changed: the view goes back to its top.
    void scrolledToTop();
    // Entries: {value, label, enabled, height}.
    void contextMenuReady(const QString& id, double x, double y, const QVariantList& entries);

private:
    void _resetPage();
    // A page of `parent`'s children ("" for the top level) from `offset`.
    core2host::Request_PageTransferItems pageRequest(core2host::TransferContentCategory category, const QString& parent,
                                                     quint32 offset) const;
    // Takes `next`, rebuilds the rows and tiles, then tells the views: no view ever reads a row
    // of items that are gone.
    void setValue(const TransferDetailValue& next);
    void rebuild();
    void refreshTiles();
    void appendNode(QList<DetailTreeRow>& rows, QSet<QString>& ids, QSet<QString>& onPath, const DetailItem& item,
                    int depth);
    DetailItem findItem(const QString& key) const;
    const DetailTreeRow* findRow(const QString& rowId) const;

    quint64 transferId_ = 0;
    int initialCategory_ = core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN;
    bool started_ = false;
    bool closed_ = false;
    IFFICaller* caller_ = nullptr;
    std::shared_ptr<TransferDetailActions> actions_;
    DetailPreviewScheduler::Builder previewBuilder_;
    std::unique_ptr<DetailPreviewScheduler> scheduler_;

    TransferDetailValue value_;
    QList<DetailItem> items_;
    QSet<QString> topLevelKeys_;
    quint32 nextOffset_ = 0;
    int generation_ = 0;
    QHash<QString, QList<DetailItem>> childrenByPath_;
    QSet<QString> expandedPaths_;
    QSet<QString> loadingPaths_;
    QSet<QString> failedPaths_;
    QHash<QString, quint32> nextOffsetByPath_;
    QHash<QString, bool> hasMoreByPath_;
    // Shown thumbnails by tile id; a tile starts with its item's preview path.
    QHash<QString, QString> shownPaths_;
    // The item behind each row and tile id, as of the last rebuild; rows keep their items alive.
    QHash<QString, DetailItem> rowItems_;

    TransferDetailTreeModel treeModel_;
    TransferDetailMediaModel mediaModel_;
};

} // namespace pelu
