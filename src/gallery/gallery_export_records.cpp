/*
 * Keeps the export records of received media in memory and mirrors them to the preferences as one
 * JSON object under one key. The repository's public methods await _load before they read the
 * list, and _load fills it from that JSON once. Methods that change records edit a copy and hand
 * it to _persist, which trims it, makes it the current list and queues the write behind earlier
 * ones. PersistedStatePreferences connects this to the persisted-state store and turns a failed
 * write into an exception.
 */
#include "gallery/gallery_export_records.h"

#include <algorithm>
#include <stdexcept>

#include <QDateTime>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include "foundation/persisted_state_store.h"
#include "gallery/gallery_save.h"

namespace pelu {

namespace {

using Json = nlohmann::ordered_json;

// The names go into the stored JSON and are read back by exact match, so after a rename fromJson
// would drop records stored under the old name.
constexpr std::pair<ReceiveGalleryExportStatus, const char*> kStatusNames[] = {
    {ReceiveGalleryExportStatus::pending, "pending"},
    {ReceiveGalleryExportStatus::blockedByPermission, "blockedByPermission"},
    {ReceiveGalleryExportStatus::failed, "failed"},
    {ReceiveGalleryExportStatus::missing, "missing"},
    {ReceiveGalleryExportStatus::saved, "saved"},
    {ReceiveGalleryExportStatus::savedDynamic, "savedDynamic"},
    {ReceiveGalleryExportStatus::savedStaticFallback, "savedStaticFallback"},
    {ReceiveGalleryExportStatus::unknown, "unknown"},
};

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// The text form of a JSON value: a string as it is, anything else as its JSON text.
QString textOf(const Json& value)
{
    if (value.is_string())
        return qs(value.get<std::string>());
    return qs(value.dump());
}

// A key holding JSON null counts as absent. Checking first also matters because reading a missing
// key with [] on a const object is not allowed.
bool present(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// Scans linearly, since ItemMap is a vector of pairs. The vector keeps insertion order but does
// not prevent duplicate keys, so callers must search before they append.
template <typename Map> auto findKey(Map& map, const QString& key)
{
    return std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == key; });
}

} // namespace

QString receiveGalleryExportStatusName(ReceiveGalleryExportStatus status)
{
    for (const auto& [value, name] : kStatusNames)
        if (value == status)
            return QLatin1String(name);
    return QStringLiteral("unknown");
}

std::optional<ReceiveGalleryExportStatus> receiveGalleryExportStatusFromName(const QString& name)
{
    for (const auto& [value, text] : kStatusNames)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

bool isSavedGalleryExportStatus(ReceiveGalleryExportStatus status)
{
    return status == ReceiveGalleryExportStatus::saved || status == ReceiveGalleryExportStatus::savedDynamic ||
        status == ReceiveGalleryExportStatus::savedStaticFallback;
}

Json ReceiveGalleryExportItem::toJson() const
{
    Json j = Json::object();
    j["transferId"] = transferId.toStdString();
    j["fileId"] = fileId.toStdString();
    j["localPath"] = localPath.toStdString();
    j["fileName"] = fileName.toStdString();
    j["kind"] = previewEntryKindName(kind).toStdString();
    j["isLivePhoto"] = isLivePhoto;
    // Left out when there is none, so fromJson gives back none and not an empty string.
    if (pairedVideoPath)
        j["pairedVideoPath"] = pairedVideoPath->toStdString();
    j["status"] = receiveGalleryExportStatusName(status).toStdString();
    j["updatedAt"] = updatedAt;
    if (error)
        j["error"] = error->toStdString();
    return j;
}

std::optional<ReceiveGalleryExportItem> ReceiveGalleryExportItem::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    for (const char* key : {"transferId", "fileId", "localPath", "fileName", "status", "updatedAt"})
        if (!present(value, key))
            return std::nullopt;
    // The type check comes first because get<std::string>() throws on other types. Returning none
    // drops just this record, while an exception would end the loop in _load and lose the records
    // after it.
    const std::optional<ReceiveGalleryExportStatus> status = value["status"].is_string()
        ? receiveGalleryExportStatusFromName(qs(value["status"].get<std::string>()))
        : std::nullopt;
    if (!status)
        return std::nullopt;
    ReceiveGalleryExportItem item;
    // textOf also accepts values that are not strings: a stored number 42 becomes the id "42".
    item.transferId = textOf(value["transferId"]);
    item.fileId = textOf(value["fileId"]);
    item.localPath = textOf(value["localPath"]);
    item.fileName = textOf(value["fileName"]);
    item.status = *status;
    const QString kind = present(value, "kind") ? textOf(value["kind"]) : QString();
    // An absent or unlisted name leaves the default kind, file, which is why file is not in this
    // list.
    for (PreviewEntryKind k : {PreviewEntryKind::image, PreviewEntryKind::video, PreviewEntryKind::directory})
        if (kind == previewEntryKindName(k))
            item.kind = k;
    item.isLivePhoto =
        present(value, "isLivePhoto") && value["isLivePhoto"].is_boolean() && value["isLivePhoto"].get<bool>();
    if (present(value, "pairedVideoPath"))
        item.pairedVideoPath = textOf(value["pairedVideoPath"]);
    if (present(value, "error"))
        item.error = textOf(value["error"]);
    bool ok = false;
    // Going through text accepts both 1700 and "1700". A value such as 1.5 is not an integer and
    // becomes 0, which makes a saved record one of the first that retained drops.
    const qlonglong updated = textOf(value["updatedAt"]).toLongLong(&ok);
    item.updatedAt = ok ? updated : 0;
    return item;
}

PersistedStatePreferences::PersistedStatePreferences(std::shared_ptr<PersistedStateStore> store)
    : store_(std::move(store))
{
}

PersistedStateStore& PersistedStatePreferences::store() const
{
    // Looked up on each call, so the shared store may be opened after this object is built but
    // must be open by its first use.
    PersistedStateStore* store = store_ ? store_.get() : PersistedStateStore::storage();
    if (!store)
        throw std::runtime_error("the persisted-state store is not open");
    return *store;
}

QCoro::Task<std::optional<QString>> PersistedStatePreferences::getString(QString key)
{
    const std::optional<Json> value = store().read(key.toStdString());
    if (!value || !value->is_string())
        co_return std::nullopt;
    co_return qs(value->get<std::string>());
}

QCoro::Task<void> PersistedStatePreferences::setString(QString key, QString value)
{
    if (!store().write(key.toStdString(), Json(value.toStdString())))
        throw std::runtime_error("the persisted-state store could not be written");
    co_return;
}

QCoro::Task<void> PersistedStatePreferences::remove(QString key)
{
    PersistedStateStore& s = store();
    // An absent key is not an error. _load depends on this, because it removes the legacy key
    // whether or not it was ever written.
    if (s.read(key.toStdString()) && !s.remove(key.toStdString()))
        throw std::runtime_error("the persisted-state store could not be written");
    co_return;
}

// The write chain starts with a finished future, so the first _persist has nothing to wait for.
ReceiveGalleryExportRepository::ReceiveGalleryExportRepository(std::shared_ptr<GalleryExportPreferences> preferences,
                                                               Clock clock)
    : preferences_(std::move(preferences)), clock_(std::move(clock)), writeChain_(QtFuture::makeReadyFuture())
{
}

int64_t ReceiveGalleryExportRepository::now() const
{
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<void> ReceiveGalleryExportRepository::_load()
{
    if (items_)
        co_return;
    ItemMap map;
    const std::optional<QString> text = co_await preferences_->getString(QLatin1String(kItemsKey));
    if (text) {
        try {
            const Json doc = Json::parse(text->toStdString());
            if (doc.is_object()) {
                for (const auto& [storedKey, value] : doc.items()) {
                    const std::optional<ReceiveGalleryExportItem> item = ReceiveGalleryExportItem::fromJson(value);
                    if (!item)
                        continue;
                    // The key is rebuilt from the item's ids and the stored key is ignored. If two
                    // entries give the same key, the later one wins but keeps the earlier one's
                    // position.
                    const QString key = item->recordKey();
                    if (auto it = findKey(map, key); it != map.end())
                        it->second = *item;
                    else
                        map.emplace_back(key, *item);
                }
            }
        } catch (const Json::exception&) {
            // Whatever was read so far stays.
        }
    }
    // Runs before items_ is set: if it throws, the list stays unloaded and the next call reads the
    // preferences again.
    co_await preferences_->remove(QLatin1String(kLegacyKey));
    std::erase_if(map, [](const auto& entry) { return entry.second.fileId == QLatin1String("legacy"); });
    // Another call may have finished loading, and even changed records, while this one was
    // suspended. Its list must not be overwritten with the older data read here.
    if (!items_)
        items_ = std::move(map);
}

QCoro::Task<QList<ReceiveGalleryExportItem>> ReceiveGalleryExportRepository::all()
{
    co_await _load();
    QList<ReceiveGalleryExportItem> out;
    out.reserve(qsizetype(items_->size()));
    for (const auto& [key, item] : *items_)
        out.append(item);
    co_return out;
}

QCoro::Task<QList<ReceiveGalleryExportItem>> ReceiveGalleryExportRepository::forTransfer(QString transferId)
{
    co_await _load();
    QList<ReceiveGalleryExportItem> out;
    for (const auto& [key, item] : *items_)
        if (item.transferId == transferId)
            out.append(item);
    co_return out;
}

QCoro::Task<void> ReceiveGalleryExportRepository::upsertPending(QString transferId, QList<PreviewEntry> entries)
{
    co_await _load();
    const int64_t stamp = now();
    // There is no suspension between this copy and the assignment to items_ in _persist, so calls
    // on one thread cannot overwrite each other's changes. An await added in between would break
    // that.
    ItemMap map = *items_;
    for (const PreviewEntry& entry : entries) {
        ReceiveGalleryExportItem item;
        item.transferId = transferId;
        item.fileId = QString::number(entry.fileId);
        const QString key = item.recordKey();
        auto it = findKey(map, key);
        // Saved records stay untouched, so offering the same media again does not reset them.
        if (it != map.end() && it->second.isSaved())
            continue;
        item.localPath = entry.localPath;
        item.fileName = entry.name;
        item.kind = entry.kind;
        item.isLivePhoto = entry.isLivePhoto;
        item.pairedVideoPath = entry.pairedVideoPath;
        const bool exists = it != map.end();
        // Missing is kept, while failed, blockedByPermission and unknown go back to pending.
        item.status = exists && it->second.status == ReceiveGalleryExportStatus::missing
            ? ReceiveGalleryExportStatus::missing
            : ReceiveGalleryExportStatus::pending;
        // An existing record keeps its time and error: one that failed at 1000 and is offered
        // again at 5000 becomes pending, still with 1000 and the old error text.
        item.updatedAt = exists ? it->second.updatedAt : stamp;
        item.error = exists ? it->second.error : std::nullopt;
        if (exists)
            it->second = std::move(item);
        else
            map.emplace_back(key, std::move(item));
    }
    co_await _persist(std::move(map));
}

QCoro::Task<void> ReceiveGalleryExportRepository::updateStatuses(QList<ReceiveGalleryExportUpdate> updates)
{
    if (updates.isEmpty())
        co_return;
    co_await _load();
    const int64_t stamp = now();
    ItemMap map = *items_;
    bool changed = false;
    for (const ReceiveGalleryExportUpdate& update : updates) {
        // Must be built exactly as recordKey() does. An update without a matching record is
        // skipped, never added.
        auto it = findKey(map, update.transferId + QLatin1Char(':') + update.fileId);
        if (it == map.end())
            continue;
        it->second.status = update.status;
        it->second.updatedAt = stamp;
        // An update without an error clears the one stored before.
        it->second.error = update.error;
        changed = true;
    }
    if (changed)
        co_await _persist(std::move(map));
}

// Limits the list by dropping saved records, oldest first. Unsaved records are never dropped, so
// the result exceeds kMaxRecords when they alone do.
ReceiveGalleryExportRepository::ItemMap ReceiveGalleryExportRepository::retained(ItemMap map)
{
    ItemMap unsaved;
    ItemMap saved;
    // Entries are copied, not moved, because map is returned as it was when nothing needs
    // trimming.
    for (auto& entry : map)
        (entry.second.isSaved() ? saved : unsaved).push_back(entry);
    // With 1990 unsaved and 30 saved records, 10 saved ones are allowed and the 20 oldest are
    // erased below. With 2100 unsaved the difference is negative and the limit becomes 0.
    const auto allowed = size_t(std::max<qsizetype>(0, kMaxRecords - qsizetype(unsaved.size())));
    if (saved.size() <= allowed)
        return map;
    std::stable_sort(saved.begin(), saved.end(),
                     [](const auto& a, const auto& b) { return a.second.updatedAt < b.second.updatedAt; });
    saved.erase(saved.begin(), saved.end() - qsizetype(allowed));
    unsaved.insert(unsaved.end(), saved.begin(), saved.end());
    return unsaved;
}

QCoro::Task<void> ReceiveGalleryExportRepository::_persist(ItemMap map)
{
    map = retained(std::move(map));
    Json doc = Json::object();
    for (const auto& [key, item] : map)
        doc[key.toStdString()] = item.toJson();
    // Memory changes before the write, so readers see the new records at once. If the write fails
    // they stay in memory, and the next _persist writes them again as part of the whole list.
    items_ = std::move(map);
    const QString text = QString::fromStdString(doc.dump());

    // Runs after the previous write has ended, whether it worked or not.
    QFuture<void> previous = writeChain_;
    // The new future takes its place in the chain before the first suspension, so writes follow
    // the order of the _persist calls.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    writeChain_ = done->future();
    co_await previous;
    std::exception_ptr failure;
    try {
        co_await preferences_->setString(QLatin1String(kItemsKey), text);
    } catch (...) {
        failure = std::current_exception();
    }
    // Lets the next write go ahead after a failure too. The error goes to this caller alone and is
    // not passed down the chain.
    done->finish();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace pelu
