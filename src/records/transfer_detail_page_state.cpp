/*
 * Drives one transfer detail page: it asks the core for items page by page and turns the replies
 * into a flat list of tree rows and a list of grid tiles. Public calls start coroutines that
 * change value_, the item lists or the per-folder tables, and rebuild() then derives both models
 * and the id-to-item map from them. The transfer id and the initial category must be set before
 * start(), which reads them once. A coroutine resuming from a page request continues only if the
 * object lives, is not closed and generation_ is unchanged. Opening, revealing and copying go
 * through actions_, thumbnails through scheduler_.
 */
#include "records/transfer_detail_page_state.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFuture>
#include <QGuiApplication>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "bridge/ffi_caller.h"
#include "files/file_types.h"
#include "files/file_visuals.h"
#include "foundation/toast_sink.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"

namespace pelu {

using core2host::TransferItemDetail;

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Looks at the disk on the calling thread, unlike pathExists(). An empty path counts as absent.
bool localFileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

QVariantMap menuEntry(const QString& value, const QString& label, bool enabled)
{
    return {{QStringLiteral("value"), value},
            {QStringLiteral("label"), label},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("height"), 48}};
}

} // namespace

QCoro::Task<void> SystemTransferDetailActions::openFile(QString path, QObject* context)
{
    co_await PreviewActionDispatcher::openFile(std::move(path), context);
}

QCoro::Task<DesktopFileRevealResult> SystemTransferDetailActions::reveal(QString path, bool isDirectory)
{
    co_return co_await DesktopFileRevealHelper::revealInFileManager(std::move(path), isDirectory);
}

QCoro::Task<bool> SystemTransferDetailActions::pathExists(QString path)
{
    // The look-up runs on a pool thread, so a slow disk does not hold up the caller's event loop.
    // The lambda captures its own copy of the path, as it runs on another thread.
    QFuture<bool> job = QtConcurrent::run([path] { return QFileInfo(path).exists(); });
    co_return co_await job;
}

void SystemTransferDetailActions::copyText(const QString& value)
{
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(value);
}

// True for a receive that ended early, whether cancelled or failed. Rows then carry received or
// not-received badges, and opening and revealing depend on each item's own completion flag.
bool TransferDetailValue::incompleteReceive() const
{
    return direction == core2host::TRANSFER_DETAIL_DIRECTION_RECEIVE &&
        (status == core2host_entity::TRANSFER_STATUS_CANCELLED || status == core2host_entity::TRANSFER_STATUS_FAILED);
}

bool TransferDetailValue::failedReceive() const
{
    return direction == core2host::TRANSFER_DETAIL_DIRECTION_RECEIVE &&
        status == core2host_entity::TRANSFER_STATUS_FAILED;
}

QList<std::pair<int, int>> TransferDetailValue::availableCategories() const
{
    QList<std::pair<int, int>> entries;
    // Each comparison adds 0 or 1, so this counts the kinds present, not the items. With 3 media,
    // 2 files and no folders it is 2, and the result is All 5, media 3, files 2. With a single
    // kind there is no All entry.
    const int kinds = (mediaCount > 0) + (fileCount > 0) + (directoryCount > 0);
    if (kinds >= 2)
        entries.append({core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD, mediaCount + fileCount + directoryCount});
    if (mediaCount > 0)
        entries.append({core2host::TRANSFER_CONTENT_CATEGORY_MEDIA, mediaCount});
    if (fileCount > 0)
        entries.append({core2host::TRANSFER_CONTENT_CATEGORY_FILE, fileCount});
    if (directoryCount > 0)
        entries.append({core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY, directoryCount});
    return entries;
}

// An incomplete receive stays on the tree even in the media category; the received badges are set
// on tree rows only.
bool TransferDetailValue::showsMediaGrid() const
{
    return category == core2host::TRANSFER_CONTENT_CATEGORY_MEDIA && !incompleteReceive();
}

TransferDetailPageState::TransferDetailPageState(QObject* parent)
    : QObject(parent), actions_(std::make_shared<SystemTransferDetailActions>())
{
}

// close() may already have run by now; its closed_ check makes the second call harmless.
TransferDetailPageState::~TransferDetailPageState()
{
    close();
}

void TransferDetailPageState::setActionsForTesting(std::unique_ptr<TransferDetailActions> actions)
{
    // Held as a shared_ptr so that a coroutine waiting on an action can keep its own reference
    // past the end of this object.
    actions_ = std::shared_ptr<TransferDetailActions>(std::move(actions));
}

void TransferDetailPageState::setPreviewBuilderForTesting(DetailPreviewScheduler::Builder builder)
{
    previewBuilder_ = std::move(builder);
}

void TransferDetailPageState::setTransferIdText(const QString& value)
{
    bool ok = false;
    const quint64 id = value.toULongLong(&ok);
    // Text that is empty, not a number or too large for 64 bits becomes id 0, so a bad value
    // replaces an earlier good id instead of leaving it in place.
    const quint64 next = ok ? id : 0;
    if (next == transferId_)
        return;
    transferId_ = next;
    emit transferIdChanged();
}

// start() copies this into the state once; setting it later does not move the tab.
void TransferDetailPageState::setInitialCategory(int category)
{
    if (category == initialCategory_)
        return;
    initialCategory_ = category;
    emit initialCategoryChanged();
}

QVariantList TransferDetailPageState::tabs() const
{
    const QList<std::pair<int, int>> entries = value_.availableCategories();
    QVariantList list;
    // A single kind gives one entry and so no tabs. Two kinds already give three entries, because
    // All is added.
    if (entries.size() < 2)
        return list;
    for (const auto& [category, count] : entries)
        list.append(QVariantMap{{QStringLiteral("category"), category}, {QStringLiteral("count"), count}});
    return list;
}

// Runs once: started_ is never set back, and a closed page cannot be started again.
void TransferDetailPageState::start()
{
    if (started_ || closed_)
        return;
    // Must be set before loadNextPage() below, which does nothing while it is false.
    started_ = true;
    TransferDetailValue next = value_;
    // With no category asked for, the page opens on the one that availableCategories() uses for
    // All.
    next.category = initialCategory_ == core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN
        ? core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD
        : initialCategory_;
    caller_ = &FFICallerFactory::instance().caller();
    // The session id is taken from the transfer id at this moment; a later change of id does not
    // reach this scheduler.
    scheduler_ =
        std::make_unique<DetailPreviewScheduler>(DetailPreviewScheduler::sessionIdFor(transferId_), previewBuilder_);
    setValue(next);
    loadNextPage();
}

void TransferDetailPageState::close()
{
    if (closed_)
        return;
    // Never reset, so each coroutine that wakes after this point stops at its closed_ check.
    closed_ = true;
    if (scheduler_)
        scheduler_->cancelPending();
}

void TransferDetailPageState::setValue(const TransferDetailValue& next)
{
    // Compared before value_ is overwritten. The rebuild below happens even when nothing differs,
    // since the items or folder tables may have changed without any field of the value changing.
    const bool changed = !(next == value_);
    value_ = next;
    rebuild();
    if (changed)
        emit stateChanged();
}

bool TransferDetailPageState::isDirectory(const TransferItemDetail& item)
{
    return item.nodetype() == core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY;
}

// Identifies an item when pages are merged and when row ids are made. An item without a relative
// path falls back to its file id, so file 7 gets "file-id:7".
QString TransferDetailPageState::_directoryItemKey(const TransferItemDetail& item)
{
    if (!item.relativepath().empty())
        return text(item.relativepath());
    return QStringLiteral("file-id:") + QString::number(item.fileid());
}

void TransferDetailPageState::_mergeTreeChildren(QList<DetailItem>& list,
                                                 const google::protobuf::RepeatedPtrField<TransferItemDetail>& items)
{
    // Holds the keys already in the list and grows during the loop, so a repeat inside one reply
    // is dropped as well. The first copy of an item wins and the order of arrival is kept.
    QSet<QString> taken;
    for (const DetailItem& item : list)
        taken.insert(_directoryItemKey(*item));
    for (const TransferItemDetail& item : items) {
        const QString key = _directoryItemKey(item);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        list.append(std::make_shared<const TransferItemDetail>(item));
    }
}

core2host::Request_PageTransferItems TransferDetailPageState::pageRequest(core2host::TransferContentCategory category,
                                                                          const QString& parent, quint32 offset) const
{
    core2host::Request_PageTransferItems request;
    request.set_transferid(transferId_);
    request.set_category(category);
    request.set_parentrelativepath(parent.toStdString());
    request.set_offset(offset);
    request.set_pagesize(kPageSize);
    return request;
}

void TransferDetailPageState::loadNextPage()
{
    startUnawaited(_loadNextPage(), QStringLiteral("TransferDetailPage._loadNextPage"));
}

QCoro::Task<void> TransferDetailPageState::_loadNextPage()
{
    // One top-level request runs at a time. isLoading is set before the first wait, so a second
    // call made meanwhile, even from a stateChanged handler, ends here.
    if (!started_ || closed_ || value_.isLoading || !value_.hasMore)
        co_return;
    // Remembered before the wait: selectCategory() raises generation_, which marks this request's
    // reply as out of date.
    const int generation = generation_;
    const quint32 offset = nextOffset_;
    TransferDetailValue loading = value_;
    loading.isLoading = true;
    loading.hasError = false;
    setValue(loading);

    const core2host::Request_PageTransferItems request =
        pageRequest(core2host::TransferContentCategory(value_.category), QString(), offset);
    QPointer<TransferDetailPageState> self(this);
    const Result<core2host::Response_PageTransferItems> result = co_await caller_->pageTransferItems(request);
    // self comes first because the other two checks read members of an object that may be gone. A
    // dropped reply must not touch isLoading, which may belong to a newer request by now.
    if (!self || closed_ || generation_ != generation)
        co_return;

    TransferDetailValue next = value_;
    next.isLoading = false;
    if (!result.second.isOk() || !result.first) {
        // nextOffset_ and hasMore stay as they were, so a retry asks for the same page again.
        next.hasError = true;
        setValue(next);
        co_return;
    }
    const core2host::Response_PageTransferItems& reply = *result.first;
    for (const TransferItemDetail& item : reply.items()) {
        // Pages may overlap if the transfer's items shift between requests; an item already listed
        // is skipped.
        const QString key = _directoryItemKey(item);
        if (topLevelKeys_.contains(key))
            continue;
        topLevelKeys_.insert(key);
        items_.append(std::make_shared<const TransferItemDetail>(item));
    }
    // Taken from the reply and not from the size of items_, which falls behind when repeated items
    // are skipped.
    nextOffset_ = reply.nextoffset();
    next.mediaCount = int(reply.mediacount());
    next.fileCount = int(reply.filecount());
    next.directoryCount = int(reply.directorycount());
    next.direction = reply.direction();
    next.status = reply.transferstatus();
    // Only the first page of a generation may move the tab, and never to "unknown".
    if (offset == 0 && reply.category() != core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN)
        next.category = reply.category();
    // A next offset that does not advance would ask for the same page again.
    next.hasMore = reply.hasmore() && reply.nextoffset() > offset;
    next.itemCount = int(items_.size());
    setValue(next);
}

// With 600 left below the view nothing happens; with 300, under the 480 limit, the next page is
// asked for. Frequent calls are fine, as _loadNextPage() drops those made while loading or after
// the last page.
void TransferDetailPageState::viewExtentChanged(double extentBelow, bool byScroll)
{
    if (extentBelow > kLoadMoreExtent)
        return;
    // After a failure only the user's own scrolling tries again.
    if (value_.hasError && !byScroll)
        return;
    loadNextPage();
}

// Starts the page over for another tab. Direction, status and the three counts are kept, so the
// tabs stay in place while the new first page loads.
void TransferDetailPageState::selectCategory(int category)
{
    if (closed_ || category == value_.category)
        return;
    TransferDetailValue next = value_;
    next.category = category;
    // Assigned directly and not through setValue(), which would rebuild and notify while the old
    // items are still listed.
    value_ = next;
    childrenByPath_.clear();
    expandedPaths_.clear();
    // Has to be emptied here: folder requests of the old generation return before removing their
    // own path, and a path left behind would block that folder from loading again.
    loadingPaths_.clear();
    failedPaths_.clear();
    nextOffsetByPath_.clear();
    hasMoreByPath_.clear();
    _resetPage();
    // The rows of the old items go before any view hears of the change.
    rebuild();
    emit stateChanged();
    emit scrolledToTop();
    loadNextPage();
}

// Clears the top-level paging only; the caller clears the folder tables and calls rebuild(), since
// the models and rowItems_ still hold the old rows.
void TransferDetailPageState::_resetPage()
{
    // Turns away replies still on their way. This is what allows isLoading to be cleared below
    // while an old request is unfinished, so the new first page can start at once.
    ++generation_;
    if (scheduler_)
        scheduler_->cancelPending();
    items_.clear();
    topLevelKeys_.clear();
    shownPaths_.clear();
    nextOffset_ = 0;
    value_.hasMore = true;
    value_.hasError = false;
    value_.isLoading = false;
    value_.itemCount = 0;
}

void TransferDetailPageState::toggleDirectory(const QString& path)
{
    startUnawaited(_toggleDirectoryTree(path), QStringLiteral("TransferDetailPage._toggleDirectoryTree"));
}

// The path is taken by value because the coroutine can outlive the caller's string. Collapsing
// only removes the expanded mark; fetched children stay for the next opening.
QCoro::Task<void> TransferDetailPageState::_toggleDirectoryTree(QString path)
{
    if (closed_)
        co_return;
    if (expandedPaths_.contains(path)) {
        expandedPaths_.remove(path);
        rebuild();
        co_return;
    }
    expandedPaths_.insert(path);
    failedPaths_.remove(path);
    rebuild();
    // An entry appears with the first successful reply, even for an empty folder, so that folder
    // is not asked for again. If the first request failed there is no entry, and reopening the
    // folder retries it.
    if (!childrenByPath_.contains(path))
        co_await _loadDirectoryPage(path);
}

void TransferDetailPageState::loadDirectoryPage(const QString& path)
{
    startUnawaited(_loadDirectoryPage(path), QStringLiteral("TransferDetailPage._loadDirectoryPage"));
}

// Loads the next page of one folder. The guard works per path, so several folders can load at
// once, and the reply is kept even if the folder is collapsed meanwhile.
QCoro::Task<void> TransferDetailPageState::_loadDirectoryPage(QString path)
{
    if (!started_ || closed_ || loadingPaths_.contains(path))
        co_return;
    const int generation = generation_;
    loadingPaths_.insert(path);
    // Loading and failed exclude each other for a path: the failed mark goes when a request
    // starts, and the loading mark goes before a failure is recorded.
    failedPaths_.remove(path);
    rebuild();

    // A folder not loaded yet starts at 0. A failure leaves the stored offset alone, so a retry
    // repeats the failed page.
    const quint32 offset = nextOffsetByPath_.value(path, 0);
    const core2host::Request_PageTransferItems request =
        pageRequest(core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD, path, offset);
    QPointer<TransferDetailPageState> self(this);
    const Result<core2host::Response_PageTransferItems> result = co_await caller_->pageTransferItems(request);
    if (!self || closed_ || generation_ != generation)
        co_return;

    loadingPaths_.remove(path);
    if (!result.second.isOk() || !result.first) {
        failedPaths_.insert(path);
        rebuild();
        co_return;
    }
    const core2host::Response_PageTransferItems& reply = *result.first;
    _mergeTreeChildren(childrenByPath_[path], reply.items());
    nextOffsetByPath_.insert(path, reply.nextoffset());
    // An offset that does not move forward counts as the end. If offset 50 is answered with next
    // offset 50, no load-more row appears, even if the reply says there is more.
    hasMoreByPath_.insert(path, reply.hasmore() && reply.nextoffset() > offset);
    rebuild();
}

// Derives both models and rowItems_ from scratch. Ids are unique over the whole tree, while onPath
// holds just the folders open above the current node.
void TransferDetailPageState::rebuild()
{
    QList<DetailTreeRow> rows;
    QSet<QString> ids;
    QSet<QString> onPath;
    rowItems_.clear();
    QList<DetailMediaTile> tiles;
    for (const DetailItem& shared : std::as_const(items_)) {
        const TransferItemDetail& item = *shared;
        // appendNode() adds the item's own row first and its visible children after it, so
        // rows[at] is this item. If the first item shows two children and no status row, its index
        // is 0 and the next item's is 3.
        const int at = int(rows.size());
        appendNode(rows, ids, onPath, shared, 0);
        const QString name = text(item.name());
        DetailMediaTile tile;
        // Shares the row's id, which lets findItem() serve both the tree and the grid.
        tile.id = rows[at].id;
        tile.key = rows[at].path.isEmpty() ? name : rows[at].path;
        tile.name = name;
        // A thumbnail resolved earlier takes precedence over the item's own preview path, so it
        // survives a rebuild.
        tile.shownPath = shownPaths_.value(tile.id, text(item.previewpath()));
        tile.iconName = TransferFileVisualHelper::resolveIcon(name, 26).name;
        tile.isVideo = item.mediatype() == core2host::TRANSFER_MEDIA_TYPE_VIDEO;
        tile.isLivePhoto = item.sourcemediakind() == core2host_entity::TRANSFER_MEDIA_KIND_IOS_LIVE_PHOTO ||
            item.sourcemediakind() == core2host_entity::TRANSFER_MEDIA_KIND_ANDROID_MOTION_PHOTO;
        tiles.append(tile);
    }
    if (value_.isLoading || value_.hasError) {
        // With no items yet the tree gets no tail row, while the grid gets its tail tile either
        // way.
        if (!items_.isEmpty()) {
            DetailTreeRow tail;
            tail.id = tailId();
            tail.kind = value_.isLoading ? DetailTreeRow::tailLoading : DetailTreeRow::tailRetry;
            rows.append(tail);
        }
        DetailMediaTile tail;
        tail.id = tailId();
        tail.isTail = true;
        tail.tailLoading = value_.isLoading;
        tiles.append(tail);
    }
    treeModel_.setItems(rows);
    mediaModel_.setItems(tiles);
}

// Updates the picture paths alone, leaving the tree model untouched. A tile with no entry in
// shownPaths_ keeps its path.
void TransferDetailPageState::refreshTiles()
{
    QList<DetailMediaTile> tiles = mediaModel_.items();
    for (DetailMediaTile& tile : tiles)
        tile.shownPath = shownPaths_.value(tile.id, tile.shownPath);
    mediaModel_.setItems(tiles);
}

// Adds the item's row, then for an open folder its children one level deeper, then at most one
// status row. It changes none of the folder tables, so the iterator into childrenByPath_ stays
// valid through the recursion.
void TransferDetailPageState::appendNode(QList<DetailTreeRow>& rows, QSet<QString>& ids, QSet<QString>& onPath,
                                         const DetailItem& shared, int depth)
{
    const TransferItemDetail& item = *shared;
    const QString path = text(item.relativepath());
    const QString name = text(item.name());
    const bool directory = isDirectory(item);
    DetailTreeRow row;
    row.id = _directoryItemKey(item);
    // A key seen twice (an odd answer) still gives each row an id of its own.
    for (int n = 2; ids.contains(row.id); ++n)
        row.id = _directoryItemKey(item) + QStringLiteral("#") + QString::number(n);
    ids.insert(row.id);
    row.path = path;
    row.depth = depth;
    row.name = name;
    row.tooltip = path.isEmpty() ? name : path;
    const FileIcon icon = TransferFileVisualHelper::resolveIcon(name, 20, directory);
    row.iconName = icon.name;
    row.iconColor = fileIconColorText(icon);
    row.isDirectory = directory;
    row.expanded = directory && expandedPaths_.contains(path);
    row.loading = directory && loadingPaths_.contains(path);
    // A folder holding 12 files shows 12 and the translated word for files; with a count of 0 the
    // text is empty. Other items show their size.
    if (directory)
        row.detailText = item.directoryfilecount() > 0
            ? QString::number(item.directoryfilecount()) + QLatin1Char(' ') + t().home().files()
            : QString();
    else
        row.detailText = ReceiveRecordHelper::formatFileSize(int64_t(item.size()));
    if (value_.incompleteReceive())
        row.badge = item.transfercompleted() ? DetailTreeRow::received : DetailTreeRow::notReceived;
    rows.append(row);
    rowItems_.insert(row.id, shared);

    // A folder whose path is already open above it (an odd answer) is not opened again.
    if (!row.expanded || onPath.contains(path))
        return;
    onPath.insert(path);
    const auto children = childrenByPath_.constFind(path);
    const bool hasChildren = children != childrenByPath_.constEnd() && !children->isEmpty();
    if (children != childrenByPath_.constEnd()) {
        for (const DetailItem& child : *children)
            appendNode(rows, ids, onPath, child, depth + 1);
    }
    // Removed again on the way out, so the same path may still open elsewhere in the tree, just
    // not beneath itself.
    onPath.remove(path);

    DetailTreeRow status;
    status.path = path;
    status.depth = depth;
    // A first load adds no status row, as the folder's own row already carries the loading flag.
    // Later pages show a loading row below the children, and a failure shows retry whether or not
    // children exist. A fully loaded folder with children needs none.
    const bool failed = failedPaths_.contains(path);
    if (row.loading && hasChildren)
        status.kind = DetailTreeRow::statusLoading;
    else if (failed)
        status.kind = DetailTreeRow::statusRetry;
    else if (!row.loading && !hasChildren && !hasMoreByPath_.value(path, false))
        status.kind = DetailTreeRow::statusEmpty;
    else if (!row.loading && hasMoreByPath_.value(path, false))
        status.kind = DetailTreeRow::statusLoadMore;
    else
        return;
    status.id = QStringLiteral("status:") + row.id;
    // Recorded so that a later item whose key happens to match is given a suffix. Status rows are
    // not put in rowItems_, so findItem() returns null for them.
    ids.insert(status.id);
    rows.append(status);
}

DetailItem TransferDetailPageState::findItem(const QString& id) const
{
    return rowItems_.value(id);
}

// The pointer leads into the model's current list and must not be used after anything that
// rebuilds it.
const DetailTreeRow* TransferDetailPageState::findRow(const QString& rowId) const
{
    const int at = treeModel_.indexOfRow(rowId);
    return at < 0 ? nullptr : &treeModel_.items()[at];
}

void TransferDetailPageState::activateRow(const QString& rowId)
{
    const DetailTreeRow* row = findRow(rowId);
    if (!row || closed_)
        return;
    switch (row->kind) {
    case DetailTreeRow::statusRetry:
    // The coroutine receives its own copy of the path, which matters because its first rebuild
    // replaces the list that row points into.
    case DetailTreeRow::statusLoadMore: loadDirectoryPage(row->path); return;
    case DetailTreeRow::tailRetry: loadNextPage(); return;
    case DetailTreeRow::tailLoading:
    case DetailTreeRow::statusLoading:
    case DetailTreeRow::statusEmpty: return;
    case DetailTreeRow::item: break;
    }
    if (row->isDirectory) {
        toggleDirectory(row->path);
        return;
    }
    if (const DetailItem item = findItem(rowId))
        startUnawaited(_openItem(*item), QStringLiteral("TransferDetailPage._openItem"));
}

// On a status or tail row, Enter and Space act like a tap and count as used even if the row only
// shows loading. On a folder, Right opens and Left closes, and neither is used if it is already
// so. On a file only Enter works.
bool TransferDetailPageState::handleRowKey(const QString& rowId, int key)
{
    const DetailTreeRow* row = findRow(rowId);
    if (!row || closed_)
        return false;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (row->kind != DetailTreeRow::item) {
        if (!enter && key != Qt::Key_Space)
            return false;
        activateRow(rowId);
        return true;
    }
    if (row->isDirectory) {
        if (enter || key == Qt::Key_Space || (key == Qt::Key_Right && !row->expanded) ||
            (key == Qt::Key_Left && row->expanded)) {
            toggleDirectory(row->path);
            return true;
        }
        return false;
    }
    if (enter) {
        activateRow(rowId);
        return true;
    }
    return false;
}

void TransferDetailPageState::activateTile(const QString& tileId)
{
    if (closed_)
        return;
    if (tileId == tailId()) {
        // The tail tile retries after a failure; while it shows loading, a tap does nothing.
        if (value_.hasError)
            loadNextPage();
        return;
    }
    if (const DetailItem item = findItem(tileId))
        startUnawaited(_openItem(*item), QStringLiteral("TransferDetailPage._openItem"));
}

QCoro::Task<void> TransferDetailPageState::_openItem(TransferItemDetail item)
{
    const bool media = item.mediatype() != core2host::TRANSFER_MEDIA_TYPE_UNKNOWN;
    const QString localPath = text(item.localpath());
    // In an incomplete receive, an unfinished item gives a message, as an error if the transfer
    // failed and as information if it was cancelled. A finished item must still exist on disk.
    // Other transfers skip both checks.
    if (value_.incompleteReceive()) {
        if (!item.transfercompleted()) {
            const QString message = media ? t().transferPreview().receiveIncompleteMediaUnavailable()
                                          : t().transferPreview().receiveIncompleteFileUnavailable();
            ToastSink::show(message, value_.failedReceive() ? ToastSinkKind::error : ToastSinkKind::info);
            co_return;
        }
        if (!localFileExists(localPath)) {
            ToastSink::error(media ? t().transferPreview().receiveCompletedMediaUnavailable()
                                   : t().transferPreview().receiveCompletedFileUnavailable());
            co_return;
        }
    }
    // The local reference keeps the actions object alive until openFile() finishes, even if the
    // page is destroyed during the wait.
    auto actions = actions_;
    co_await actions->openFile(localPath, this);
}

void TransferDetailPageState::requestContextMenu(const QString& id, double x, double y)
{
    startUnawaited(_showItemContextMenu(id, x, y), QStringLiteral("TransferDetailPage._showItemContextMenu"));
}

QCoro::Task<void> TransferDetailPageState::_showItemContextMenu(QString id, double x, double y)
{
    const DetailItem found = findItem(id);
    if (!found || closed_)
        co_return;
    // A copy, so the menu describes the item that was asked about even if the rows are rebuilt
    // during the wait.
    const TransferItemDetail item = *found;
    const QString localPath = text(item.localpath());
    bool canReveal = false;
    // The disk is asked only if there is a path and the item is complete as far as this transfer
    // goes; otherwise the reveal entry is listed but disabled.
    if (!localPath.isEmpty() && (!value_.incompleteReceive() || item.transfercompleted())) {
        QPointer<TransferDetailPageState> self(this);
        auto actions = actions_;
        canReveal = co_await actions->pathExists(localPath);
        if (!self || closed_)
            co_return;
    }
    const bool directory = isDirectory(item);
    const QString path = text(item.relativepath());
    QVariantList entries;
    // Built after the wait, so the expand or collapse label matches the folder's state at that
    // moment. The value strings are the ones _chooseMenuEntry() compares against.
    entries << menuEntry(
        QStringLiteral("open"),
        directory ? (expandedPaths_.contains(path) ? t().transferDetail().collapse() : t().transferDetail().expand())
                  : t().transferDetail().open(),
        true);
    entries << menuEntry(QStringLiteral("reveal"),
                         directory ? t().transferDetail().openFolderOriginalLocation()
                                   : t().transferDetail().openOriginalLocation(),
                         canReveal);
    if (!localPath.isEmpty())
        entries << menuEntry(QStringLiteral("copy"), t().transferDetail().copyPath(), true);
    emit contextMenuReady(id, x, y, entries);
}

void TransferDetailPageState::chooseMenuEntry(const QString& id, const QString& value)
{
    startUnawaited(_chooseMenuEntry(id, value), QStringLiteral("TransferDetailPage._chooseMenuEntry"));
}

QCoro::Task<void> TransferDetailPageState::_chooseMenuEntry(QString id, QString value)
{
    // Looked up again by id, because the menu may have stayed open across a rebuild; a row that
    // has gone makes the choice do nothing.
    const DetailItem found = findItem(id);
    if (!found || closed_)
        co_return;
    const TransferItemDetail item = *found;
    const bool directory = isDirectory(item);
    const QString localPath = text(item.localpath());
    if (value == QLatin1String("open")) {
        if (directory)
            co_await _toggleDirectoryTree(text(item.relativepath()));
        else
            co_await _openItem(item);
    } else if (value == QLatin1String("copy")) {
        if (localPath.isEmpty())
            co_return;
        actions_->copyText(localPath);
        ToastSink::info(t().transferDetail().pathCopied());
    } else if (value == QLatin1String("reveal")) {
        if (localPath.isEmpty())
            co_return;
        QPointer<TransferDetailPageState> self(this);
        auto actions = actions_;
        const DesktopFileRevealResult result = co_await actions->reveal(localPath, directory);
        if (!self || closed_)
            co_return;
        if (result == DesktopFileRevealResult::missingPath)
            ToastSink::error(t().transferDetail().originalLocationMissing());
        else if (result == DesktopFileRevealResult::failed)
            ToastSink::error(t().transferDetail().openOriginalLocationFailed());
    }
}

void TransferDetailPageState::requestThumbnail(const QString& tileId)
{
    const DetailItem item = findItem(tileId);
    // There is no scheduler before start(), so earlier requests are dropped.
    if (!item || !scheduler_ || closed_)
        return;
    startUnawaited(_resolveThumbnail(tileId, *item), QStringLiteral("TransferDetailPage._resolveThumbnail"));
}

QCoro::Task<void> TransferDetailPageState::_resolveThumbnail(QString tileId, TransferItemDetail item)
{
    QFuture<QString> job = scheduler_->resolve(item);
    QPointer<TransferDetailPageState> self(this);
    co_await job;
    // A cancelled job, as after a change of category, may hold no result, and result() must not be
    // called without one.
    if (!self || closed_ || job.isCanceled() || job.resultCount() == 0)
        co_return;
    const QString answer = job.result();
    const DetailItem current = findItem(tileId);
    // The tile may stand for another item by now (a new category).
    if (answer.isEmpty() || !current || detailPreviewKey(*current) != detailPreviewKey(item))
        co_return;
    // Skips the model update when the tile already shows this path, either from an earlier answer
    // or from the item's own preview path.
    if (shownPaths_.value(tileId, text(item.previewpath())) == answer)
        co_return;
    shownPaths_.insert(tileId, answer);
    refreshTiles();
}

} // namespace pelu
