/*
 * Keeps one side's transfer records as a state of immutable rows and announces changes through
 * stateChanged. init() loads the first page and then subscribes to events; loadMore() appends
 * pages, and events pull single records through drainRecordUpdate(). Each path edits a copy of
 * state_ and hands it to emitState(), which drops it once the holder is closed. Preview checks
 * follow in one background drain that replaces only the preview part of a row. Coroutines hold a
 * copy of alive_ and test it after waiting, since the object may be destroyed meanwhile.
 */
#pragma once

#include "bridge/ffi_caller.h"
#include "files/preview_facade.h"
#include "foundation/app_logger.h"
#include "foundation/unawaited_task.h"
#include "i18n/translations.h"
#include "records/record_event_source.h"
#include "records/record_list_holder.h"
#include "records/record_list_perf_metrics.h"
#include "records/transfer_record_paging_controller.h"
#include "records/transfer_record_sync_support.h"
#include "settings/ad_controller.h"

#include <QElapsedTimer>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace pelu {

// What the received and the sent list share: paging from the core 20 at a time, one update in
// flight per transfer (events during it fold into one more), preview warm-up in the background.
// `Traits` names the records, requests and texts of one side.
template <typename Traits> class RecordListCubit : public RecordListHolder {
public:
    using Row = typename Traits::Row;
    using RowPtr = std::shared_ptr<const Row>;
    using Record = typename Row::Record;
    using State = RecordListState<Row>;
    static constexpr uint32_t kPageSize = 20;

    // `events` is kept without ownership and used when init() subscribes, so it must still be
    // valid then; null selects the process-wide FFI source.
    explicit RecordListCubit(AdController* adController, RecordEventSource* events = nullptr, QObject* parent = nullptr)
        : RecordListHolder(parent), sync_(FFICallerFactory::instance().caller()), adController_(adController),
          events_(events ? events : &RecordEventSource::ffi())
    {
    }
    // Suspended coroutines and event callbacks share this flag, so clearing it makes them return
    // before they touch destroyed members.
    ~RecordListCubit() override { *alive_ = false; }

    const State& state() const { return state_; }
    RecordListStatus status() const override { return state_.status; }
    TransferIdListPtr orderedIds() const override { return state_.orderedIds; }
    bool hasMore() const override { return paging_.hasMore(); }
    bool isClosed() const override { return closed_; }

    // Subscribing waits for the first page because that page replaces byId and orderedIds as a
    // whole and would wipe a row that an event had added. loadRecords() catches std::exception
    // itself, so a failed load still ends in a subscription.
    QCoro::Task<> init()
    {
        auto alive = alive_;
        RecordListPerfMetrics::ensureStarted();
        // loadRecords() sends the same state again, and emitState() drops that repeat as
        // unchanged.
        emitState(state_.copyWith(RecordListStatus::firstLoading), statusOnly());
        co_await loadRecords();
        if (!*alive || closed_)
            co_return;
        subscribe();
    }

    // Starts over from the first page. Only the status changes at first, so rows already on show
    // stay until the new page replaces them, and they also stay if the load fails.
    QCoro::Task<> loadRecords()
    {
        auto alive = alive_;
        emitState(state_.copyWith(RecordListStatus::firstLoading), statusOnly());
        paging_.reset();
        try {
            co_await fetchAndUpdateRecords(std::nullopt);
            if (!*alive)
                co_return;
            AppLogger::instance().debug(Traits::firstLoadDone());
        } catch (const std::exception& e) {
            if (!*alive)
                co_return;
            emitState(state_.copyWith(RecordListStatus::error), statusOnly());
            AppLogger::instance().error(Traits::firstLoadFailed(), QString::fromUtf8(e.what()));
        }
    }

    // Does nothing without a next page or cursor, or while another page is loading. After a failed
    // request the status is error and paging_ has not moved, so a further call asks for the same
    // page again.
    QCoro::Task<> loadMore()
    {
        if (!paging_.hasMore() || !paging_.cursor() || state_.status == RecordListStatus::loadingMore)
            co_return;
        auto alive = alive_;
        emitState(state_.copyWith(RecordListStatus::loadingMore), statusOnly());
        try {
            co_await fetchAndUpdateRecords(paging_.cursor());
            if (!*alive)
                co_return;
            AppLogger::instance().debug(Traits::moreLoadDone());
        } catch (const std::exception& e) {
            if (!*alive)
                co_return;
            emitState(state_.copyWith(RecordListStatus::error), statusOnly());
            AppLogger::instance().error(Traits::moreLoadFailed(), QString::fromUtf8(e.what()));
        }
    }

    // An id already waiting is not queued twice, and one drain at most runs. Ids added while it
    // runs are picked up by its loop, so no second drain is needed.
    void warmupPreviewForIds(const TransferIdList& ids)
    {
        for (uint64_t id : ids)
            if (warmupQueued_.insert(id).second)
                warmupQueue_.push_back(id);
        if (!warmupRunning_)
            startUnawaited(drainPreviewWarmup(), QStringLiteral("record preview warm-up"));
    }

    // Dropping the subscriptions stops new event updates. Work still in flight may finish, but
    // emitState() no longer lets it change state_.
    QCoro::Task<> close()
    {
        subscriptions_.clear();
        closed_ = true;
        co_return;
    }

    void startInit() override { startUnawaited(init(), QStringLiteral("record list start")); }
    void startLoadRecords() override { startUnawaited(loadRecords(), QStringLiteral("record list load")); }
    void startLoadMore() override { startUnawaited(loadMore(), QStringLiteral("record list next page")); }

    // Starts the update of one transfer, or folds it into the one under way.
    void _updateRecordByTransferId(uint64_t id)
    {
        // Three events for transfer 7 during its pull leave one entry in dirty_, so a single
        // further pull follows and covers all three.
        if (flights_.contains(id)) {
            dirty_.insert(id);
            return;
        }
        // Marked before the start, because a QCoro task runs at once up to its first suspension.
        // If the drain finished without suspending, a later insert would leave the id marked as in
        // flight for good.
        flights_.insert(id);
        startUnawaited(drainRecordUpdate(id), QStringLiteral("record update"));
    }
    bool _isUpdateInFlight(uint64_t id) const { return flights_.contains(id); }
    bool _isWarmupRunning() const { return warmupRunning_; }

    // The warm-up's availability check: the facade's, unless a test put another in place.
    using Hydrate = std::function<QCoro::Task<PreviewDataPtr>(PreviewDataPtr)>;
    // Passing an empty function brings back the facade's own check.
    void setHydrateForTesting(Hydrate hydrate) { hydrate_ = std::move(hydrate); }
    QCoro::Task<PreviewDataPtr> _hydratePreview(PreviewDataPtr data)
    {
        if (hydrate_)
            return hydrate_(std::move(data));
        return facade_.rehydrateAvailability(std::move(data));
    }

protected:
    // Called by init() after the first load. Subscriptions put into `into` are held until close()
    // or destruction, so callbacks must check alive_ before they use the object.
    virtual void subscribeToEvents(RecordEventSource& events, std::vector<Subscription>& into) = 0;
    // A row that an update has just put in place; `previous` may be null.
    virtual void afterRecordUpdate(const Row& row, const Row* previous) = 0;

    // The single place where state_ is replaced. The first state goes out even if it equals the
    // default one; later ones equal to state_ are dropped. The caller fills in order and touched
    // ids, while statusChanged is worked out here.
    void emitState(State next, RecordListDelta delta)
    {
        if (closed_)
            return;
        if (emitted_ && next == state_)
            return;
        emitted_ = true;
        // Must be compared before state_ takes the new value, or the two would always match.
        delta.statusChanged = next.status != state_.status;
        state_ = std::move(next);
        emit stateChanged(delta);
    }

    static RecordListDelta statusOnly() { return {}; }

    // Swaps one row and leaves the order alone, so the id must already be listed; otherwise byId
    // would hold a row that orderedIds does not name.
    void putRow(uint64_t id, RowPtr row)
    {
        State next = state_;
        next.byId.insert(id, std::move(row));
        emitState(std::move(next), RecordListDelta{false, false, {id}});
    }

    AdController* adController() const { return adController_; }
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

private:
    void subscribe() { subscribeToEvents(*events_, subscriptions_); }

    // Without a cursor the page replaces the list; with one it is appended. An error result sets
    // the status and returns, while an exception passes to the caller, which sets the same status.
    QCoro::Task<> fetchAndUpdateRecords(std::optional<uint64_t> cursor)
    {
        auto alive = alive_;
        typename Traits::PageRequest request;
        if (cursor)
            request.set_cursor(*cursor);
        request.set_pagesize(kPageSize);
        auto page = co_await sync_.withTimeout(Traits::pagePull(sync_.caller(), std::move(request)),
                                               Traits::pageTimeoutMessage());
        if (!*alive)
            co_return;
        auto devices = co_await sync_.fetchDeviceInfos();
        if (!*alive)
            co_return;
        // Neither answer is opened until both are known to be good, so a failure of either leaves
        // the rows and the paging position as they were.
        if (!page.second.isOk()) {
            emitState(state_.copyWith(RecordListStatus::error), statusOnly());
            AppLogger::instance().error(Traits::pageFailedPrefix() + page.second.messageOrNull());
            co_return;
        }
        if (!devices.second.isOk()) {
            emitState(state_.copyWith(RecordListStatus::error), statusOnly());
            AppLogger::instance().error(QStringLiteral("加载设备信息失败: ") + devices.second.messageOrNull());
            co_return;
        }
        const auto deviceMap = TransferRecordSyncSupport::buildDeviceInfoMap(*devices.first);
        const auto& response = *page.first;
        std::vector<std::pair<uint64_t, RowPtr>> rows;
        for (const auto& record : Traits::pageRecords(response)) {
            auto shared = std::make_shared<const Record>(record);
            auto found = deviceMap.constFind(QString::fromStdString(Traits::remoteDeviceId(record)));
            // A record whose device is missing from the list gets the empty device, so
            // remoteDeviceInfo can be read without a null check.
            DeviceInfoPtr device = found == deviceMap.constEnd()
                ? emptyDeviceInfo()
                : std::make_shared<const core2host_entity::DeviceInfo>(*found);
            rows.emplace_back(record.transferid(), Traits::makePageRow(shared, device, facade_));
        }
        // Done before the emit, so a listener that calls hasMore() from stateChanged sees the
        // value for this page.
        paging_.updateByPage(response.hasmore(), response.nextcursor(), cursor);

        State next = state_;
        next.status = RecordListStatus::loaded;
        RecordListDelta delta{false, true, {}};
        TransferIdList pageIds;
        pageIds.reserve(rows.size());
        for (const auto& [id, row] : rows)
            pageIds.push_back(id);
        if (!cursor) {
            // Rows not in this page are dropped here, including those that events had put at the
            // top.
            next.byId = {};
            for (auto& [id, row] : rows)
                next.byId.insert(id, row);
            next.orderedIds = std::make_shared<const TransferIdList>(uniqueTransferIds(pageIds));
            delta.touched = *next.orderedIds;
        } else {
            // An id already listed keeps its place and only its row is replaced. With [9, 8, 7]
            // listed and a page of [7, 6], the order becomes [9, 8, 7, 6], and both 7 and 6 are
            // touched.
            auto ids = std::make_shared<TransferIdList>(*state_.orderedIds);
            for (auto& [id, row] : rows) {
                if (!next.byId.contains(id))
                    ids->push_back(id);
                next.byId.insert(id, row);
            }
            *ids = uniqueTransferIds(*ids);
            // Ids are only appended, so an equal length means an equal order.
            delta.orderChanged = ids->size() != state_.orderedIds->size();
            next.orderedIds = std::move(ids);
            delta.touched = uniqueTransferIds(pageIds);
        }
        // Copied now because `next` is moved away on the following line.
        const TransferIdList warm = cursor ? pageIds : *next.orderedIds;
        emitState(std::move(next), std::move(delta));
        if (!closed_)
            warmupPreviewForIds(warm);
    }

    // Runs pulls for one id until none of its events is left unanswered. The id stays in flights_
    // throughout, which is what makes _updateRecordByTransferId() fold further events into dirty_
    // instead of starting a second drain.
    QCoro::Task<> drainRecordUpdate(uint64_t id)
    {
        auto alive = alive_;
        try {
            do {
                // Cleared before the pull, not after it: an event that arrives while the pull
                // waits must survive to the loop condition and cause another round.
                dirty_.erase(id);
                co_await performRecordUpdate(id);
                if (!*alive)
                    co_return;
            } while (dirty_.erase(id) > 0);
        } catch (const std::exception& e) {
            if (!*alive)
                co_return;
            AppLogger::instance().error(QStringLiteral("记录更新异常, transferId: %1").arg(qulonglong(id)),
                                        QString::fromUtf8(e.what()));
        }
        // Also reached after an exception, so a failed update does not block later ones for this
        // transfer.
        flights_.erase(id);
        dirty_.erase(id);
    }

    // Pulls one record and its device, then replaces the row or adds it at the top. state_ may
    // change during each wait, so the row and the order are read only after the last one.
    QCoro::Task<> performRecordUpdate(uint64_t id)
    {
        auto alive = alive_;
        QElapsedTimer stopwatch;
        stopwatch.start();
        typename Traits::OneRequest request;
        request.set_transferid(id);
        auto fetched = co_await sync_.withTimeout(Traits::getOne(sync_.caller(), std::move(request)),
                                                  t().errors().fetchRecordDetailTimeout());
        if (!*alive)
            co_return;
        if (!fetched.second.isOk()) {
            AppLogger::instance().error(QStringLiteral("拉取单条记录失败, transferId: %1").arg(qulonglong(id)));
            // The core refused it: a listed record it no longer has (removed) leaves the list.
            if (fetched.second.code != AppErrorCode::FFI_CALL_ERROR || !state_.byId.contains(id))
                co_return;
            // A second question settles whether the record is really missing. If that one fails
            // too, the row stays.
            auto gone =
                co_await sync_.withTimeout(Traits::gone(sync_.caller(), id), t().errors().fetchRecordDetailTimeout());
            if (!*alive || closed_)
                co_return;
            if (gone.second.isOk() && *gone.first)
                removeRow(id);
            co_return;
        }
        auto record = std::make_shared<const Record>(Traits::oneRecord(*fetched.first));
        auto devices = co_await sync_.fetchDeviceInfos();
        if (!*alive || closed_)
            co_return;
        // Read after the waits, so live progress folded in meanwhile is part of it and makeRow()
        // can carry it over.
        const RowPtr previous = state_.byId.value(id);
        DeviceInfoPtr device;
        if (devices.second.isOk()) {
            const std::string wanted = Traits::remoteDeviceId(*record);
            for (const auto& info : devices.first->deviceinfos()) {
                if (info.deviceid() == wanted) {
                    device = std::make_shared<const core2host_entity::DeviceInfo>(info);
                    break;
                }
            }
            if (!device)
                device = emptyDeviceInfo();
        } else {
            // A failed device list keeps the device the row already shows.
            device = previous ? previous->remoteDeviceInfo : emptyDeviceInfo();
        }
        RowPtr row = Traits::makeRow(record, device, facade_, previous.get());
        State next = state_;
        next.byId.insert(id, row);
        RecordListDelta delta{false, false, {id}};
        // A transfer not listed yet goes to the front: 9 arriving at [8, 7] gives [9, 8, 7].
        if (!previous) {
            auto ids = std::make_shared<TransferIdList>();
            ids->reserve(state_.orderedIds->size() + 1);
            ids->push_back(id);
            ids->insert(ids->end(), state_.orderedIds->begin(), state_.orderedIds->end());
            next.orderedIds = std::move(ids);
            delta.orderChanged = true;
        }
        // The row is in state_ before the warm-up and afterRecordUpdate() run, since the warm-up
        // looks rows up by id and the completion work should find the list up to date.
        emitState(std::move(next), std::move(delta));
        warmupPreviewForIds({id});
        afterRecordUpdate(*row, previous.get());
        // Covers the requests as well as the emit. Updates that returned early are not counted.
        RecordListPerfMetrics::markRecordUpdate(std::chrono::microseconds(stopwatch.nsecsElapsed() / 1000));
    }

    // No id is reported as touched, because the row is gone; listeners learn of it through
    // orderChanged.
    void removeRow(uint64_t id)
    {
        State next = state_;
        next.byId.remove(id);
        auto ids = std::make_shared<TransferIdList>(*state_.orderedIds);
        std::erase(*ids, id);
        next.orderedIds = std::move(ids);
        emitState(std::move(next), RecordListDelta{false, true, {}});
    }

    // Works through the queue in batches and emits at most once per batch, however many previews
    // changed. The checks are awaited one after another.
    QCoro::Task<> drainPreviewWarmup()
    {
        auto alive = alive_;
        warmupRunning_ = true;
        try {
            while (!warmupQueue_.empty()) {
                // The batch is taken out and the id set cleared before any wait, so an id
                // requested again during the checks joins the next batch and the loop does not
                // walk a vector that is growing.
                TransferIdList batch = std::exchange(warmupQueue_, {});
                warmupQueued_.clear();
                struct Checked {
                    uint64_t id;
                    PreviewDataPtr checked;
                    PreviewDataPtr fresh;
                };
                std::vector<Checked> results;
                for (uint64_t id : batch) {
                    const RowPtr row = state_.byId.value(id);
                    if (!row || !row->previewData)
                        continue;
                    PreviewDataPtr checked = row->previewData;
                    PreviewDataPtr fresh = co_await _hydratePreview(checked);
                    if (!*alive)
                        co_return;
                    // The same pointer back means that nothing changed, so no new row is needed.
                    if (fresh != checked)
                        results.push_back({id, std::move(checked), std::move(fresh)});
                }
                if (results.empty() || closed_)
                    continue;
                // Copied after the last wait of the batch; an earlier copy would undo updates that
                // came in during the checks.
                State next = state_;
                RecordListDelta delta;
                for (auto& result : results) {
                    // Only onto the very preview data that was checked: a newer record keeps its own.
                    const RowPtr current = next.byId.value(result.id);
                    if (!current || current->previewData != result.checked)
                        continue;
                    next.byId.insert(result.id,
                                     std::make_shared<const Row>(current->copyWithPreviewData(result.fresh)));
                    delta.touched.push_back(result.id);
                }
                if (!delta.touched.empty())
                    emitState(std::move(next), std::move(delta));
            }
        } catch (const std::exception& e) {
            if (!*alive)
                co_return;
            AppLogger::instance().error(QStringLiteral("预览预热异常"), QString::fromUtf8(e.what()));
            // Both are emptied together: an id left only in the set would be refused by
            // warmupPreviewForIds() although nothing was waiting for it.
            warmupQueue_.clear();
            warmupQueued_.clear();
        }
        warmupRunning_ = false;
    }

    State state_;
    bool emitted_ = false;
    bool closed_ = false;
    TransferRecordSyncSupport sync_;
    TransferRecordPagingController paging_;
    // Turns null by itself when the controller is destroyed, so it has to be tested before each
    // use.
    QPointer<AdController> adController_;
    RecordEventSource* events_;
    PreviewFacade facade_;
    TransferIdList warmupQueue_;
    // The ids now in warmupQueue_, kept as a set for the duplicate test.
    std::unordered_set<uint64_t> warmupQueued_;
    std::unordered_set<uint64_t> flights_;
    // Ids that had another event while their pull was running.
    std::unordered_set<uint64_t> dirty_;
    bool warmupRunning_ = false;
    std::vector<Subscription> subscriptions_;
    Hydrate hydrate_;
};

} // namespace pelu
