/*
 * Follows each transfer through the snapshots given to onReceiveRecord() and onSendRecord() and
 * reports its milestones. Both hand over to onRecord(), which looks the transfer up in one shared
 * table, adds it with a transfer_start report when it is new, and compares the status with the
 * last one seen. A change of status can give a further report, built from dimensions fixed at
 * first sight, which report() passes to the sink or to RumMonitor. The table has no lock, so calls
 * need to come one at a time.
 */
#include "monitoring/transfer_rum_reporter.h"

#include "files/file_types.h"
#include "foundation/console_line.h"
#include "monitoring/rum_monitor.h"

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <list>
#include <optional>
#include <unordered_map>

namespace pelu {
namespace {

using core2host_entity::TransferStatus;

// What is remembered of one transfer between snapshots. baseDims is computed once from the first
// record, so later reports repeat those sizes even when a later record lists more.
struct TransferRumState {
    uint64_t transferId = 0;
    int64_t startMs = 0;
    RumData baseDims;
    std::optional<TransferStatus> lastStatus;
    std::optional<int64_t> firstTransferringMs;
    bool finished = false;
};

// List iterators stay valid while other entries are added or erased, which lets the index store
// them; a vector's would not. An entry has to leave both containers together.
struct Table {
    // Insertion order; the index points into the list.
    std::list<TransferRumState> order;
    std::unordered_map<uint64_t, std::list<TransferRumState>::iterator> index;
    TransferRumReporter::Sink sink;
    std::function<int64_t()> nowMs;
};

Table& table()
{
    static Table value;
    return value;
}

// A sink replaces RumMonitor entirely: with one set, nothing reaches the monitoring queue from
// here.
void report(const QString& name, const RumData& data, bool error)
{
    if (table().sink) {
        table().sink(name, data, error);
        return;
    }
    if (error)
        RumMonitor::reportErrorLog(name, data);
    else
        RumMonitor::reportLog(name, data);
}

int64_t now()
{
    return table().nowMs ? table().nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// A name made of the prefix and "ABC_DEF" gives "abc_def"; a name without the prefix is only
// lowercased.
QString shortReason(const std::string& name, const QString& prefix)
{
    QString text = QString::fromStdString(name);
    if (text.startsWith(prefix))
        text = text.mid(prefix.size());
    return text.toLower();
}

// Over the record's top-level nodes. A record that lists only some of its transfer's items
// takes the totals from its counts, and counts each item it does not list as a file of unknown
// type, like a node without a name.
template <typename Record> RumData baseDimensions(const char* side, const Record& record)
{
    const auto& nodes = record.transferitemcontext().transferitemnodelist();
    // img, vid and other count top-level files only, while files also takes in what directories
    // hold: a directory of 40 files beside one image gives files 41, dirs 1 and img 1.
    int64_t files = 0, bytes = 0, dirs = 0, img = 0, vid = 0, other = 0;
    for (const auto& node : nodes) {
        if (node.transferitemnodetype() == core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY) {
            files += static_cast<int64_t>(node.dirnode().filecount());
            bytes += static_cast<int64_t>(node.dirnode().totalfilesize());
            dirs += 1;
            continue;
        }
        files += 1;
        bytes += static_cast<int64_t>(node.filenode().filesize());
        const QString ext = FileTypeToIcon::_getFileExtension(QString::fromStdString(node.filenode().filename()));
        if (FileTypeToIcon::_isImageExtension(ext))
            img += 1;
        else if (FileTypeToIcon::_isVideoExtension(ext))
            vid += 1;
        else
            other += 1;
    }
    // Without an item count, or with as many nodes as items, the list is taken as complete and the
    // sums above stand.
    if (record.has_totalitemcount() && int64_t(record.totalitemcount()) > nodes.size()) {
        files = static_cast<int64_t>(record.totalfilecount());
        if (record.has_totalsize())
            bytes = static_cast<int64_t>(record.totalsize());
        if (record.has_directorycount())
            dirs = record.directorycount();
        const int64_t listed = img + vid + other;
        const int64_t all = int64_t(record.totalitemcount()) - dirs;
        // Of 10 items, 2 directories leave 8 files. With 2 images and 1 other file listed, 8 - 3 =
        // 5 are added and other becomes 6. The floor of 0 covers counts that come out below what
        // is listed.
        other += std::max<int64_t>(0, all - listed);
    }
    return {{QStringLiteral("side"), QString::fromLatin1(side)},
            {QStringLiteral("files"), qint64(files)},
            {QStringLiteral("bytes"), qint64(bytes)},
            {QStringLiteral("dirs"), qint64(dirs)},
            {QStringLiteral("img"), qint64(img)},
            {QStringLiteral("vid"), qint64(vid)},
            {QStringLiteral("file"), qint64(other)}};
}

// Brings the table back to 500 entries. The first pass drops finished transfers, oldest first,
// since they have no duration left to measure; with 501 entries and two of them finished, only the
// older of the two goes. If that is not enough, the second pass drops the oldest entries whatever
// their state. A new entry sits at the back and is the last to go.
void evict()
{
    Table& t = table();
    if (t.order.size() <= static_cast<size_t>(TransferRumReporter::kMaxStates))
        return;
    for (auto it = t.order.begin(); it != t.order.end() && t.order.size() > size_t(TransferRumReporter::kMaxStates);) {
        if (it->finished) {
            t.index.erase(it->transferId);
            it = t.order.erase(it);
        } else {
            ++it;
        }
    }
    while (t.order.size() > static_cast<size_t>(TransferRumReporter::kMaxStates)) {
        t.index.erase(t.order.front().transferId);
        t.order.pop_front();
    }
}

// The base dimensions with `key` after them.
RumData with(RumData dims, const QString& key, const QVariant& value)
{
    // dims is a copy, so the stored base dimensions do not collect the extra key.
    dims.insert(key, value);
    return dims;
}

template <typename Record> void onRecord(const char* side, const Record& record)
{
    // Whatever is thrown while reading the record or reporting ends in the handlers below, so the
    // code that delivers records is not disturbed.
    try {
        const uint64_t transferId = record.transferid();
        const TransferStatus status = record.status();
        const QString pausedBy =
            record.has_pausedcontext() ? QString::fromStdString(record.pausedcontext().pausedby()) : QString();
        // Without a context the reason is reported as an empty string, whereas a missing pause
        // origin becomes "unknown".
        const QString cancelReason = record.has_cancelledcontext()
            ? shortReason(
                  core2host_entity::TransferCancelledReason_Name(record.cancelledcontext().transfercancelledreason()),
                  QStringLiteral("TRANSFER_CANCELLED_REASON_"))
            : QString();
        const QString failReason = record.has_failedcontext()
            ? shortReason(core2host_entity::TransferFailedReason_Name(record.failedcontext().transferfailedreason()),
                          QStringLiteral("TRANSFER_FAILED_REASON_"))
            : QString();

        Table& t = table();
        const int64_t nowMs = now();
        auto found = t.index.find(transferId);
        if (found == t.index.end()) {
            TransferRumState state;
            state.transferId = transferId;
            state.startMs = nowMs;
            state.baseDims = baseDimensions(side, record);
            t.order.push_back(std::move(state));
            t.index[transferId] = std::prev(t.order.end());
            // Copied before evict(), which may erase entries, so the report does not depend on the
            // entry still being there.
            const RumData dims = t.order.back().baseDims;
            evict();
            report(QStringLiteral("transfer_start"), dims, false);
            // found still holds the end iterator from the failed search, so the new entry has to
            // be looked up before it can be used.
            found = t.index.find(transferId);
            if (found == t.index.end())
                return;
        }
        TransferRumState& state = *found->second;
        // A new entry has no last status, which equals none, so its first record goes on to the
        // switch. A transfer first seen as completed therefore reports transfer_start and then
        // transfer_complete with dur_ms 0.
        if (state.lastStatus == status)
            return;
        const std::optional<TransferStatus> previous = state.lastStatus;
        // Noted before reporting, so a report that throws is not repeated by the next snapshot.
        // Statuses without a milestone are noted too: a pause followed by one of them and then by
        // transferring is no resume.
        state.lastStatus = status;
        switch (status) {
        case core2host_entity::TRANSFER_STATUS_TRANSFERRING:
            if (previous == core2host_entity::TRANSFER_STATUS_PAUSED)
                report(QStringLiteral("transfer_resume"), state.baseDims, false);
            else if (!state.firstTransferringMs)
                state.firstTransferringMs = nowMs;
            break;
        case core2host_entity::TRANSFER_STATUS_PAUSED:
            report(
                QStringLiteral("transfer_pause"),
                with(state.baseDims, QStringLiteral("by"), pausedBy.isEmpty() ? QStringLiteral("unknown") : pausedBy),
                false);
            break;
        case core2host_entity::TRANSFER_STATUS_CANCELLED:
            state.finished = true;
            report(QStringLiteral("transfer_cancel"), with(state.baseDims, QStringLiteral("reason"), cancelReason),
                   false);
            break;
        case core2host_entity::TRANSFER_STATUS_FAILED:
            state.finished = true;
            report(QStringLiteral("transfer_fail"), with(state.baseDims, QStringLiteral("reason"), failReason), true);
            break;
        case core2host_entity::TRANSFER_STATUS_COMPLETED: {
            state.finished = true;
            // Pauses count: transferring at 1500, paused at 2000, resumed at 3000 and completed at
            // 4000 gives 2500. Without a noted transferring time the first sight of the transfer
            // is used. The wall clock can be set back, hence the floor of 0 below.
            const int64_t duration = nowMs - state.firstTransferringMs.value_or(state.startMs);
            report(QStringLiteral("transfer_complete"),
                   with(state.baseDims, QStringLiteral("dur_ms"), qint64(duration < 0 ? 0 : duration)), false);
            break;
        }
        default: break;
        }
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("TransferRumReporter"), QStringLiteral("ERROR"),
                   QStringLiteral("[TransferRumReporter] 上报异常（已吞掉）: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        consoleLog(QStringLiteral("TransferRumReporter"), QStringLiteral("ERROR"),
                   QStringLiteral("[TransferRumReporter] 上报异常（已吞掉）: unknown"));
    }
}

} // namespace

void TransferRumReporter::onReceiveRecord(const core2host_entity::ReceiveRecord& record)
{
    onRecord("recv", record);
}

void TransferRumReporter::onSendRecord(const core2host_entity::SendRecord& record)
{
    onRecord("send", record);
}

// An empty sink brings RumMonitor back as the destination.
void TransferRumReporter::setSinkForTesting(Sink sink)
{
    table().sink = std::move(sink);
}

void TransferRumReporter::setClockForTesting(std::function<int64_t()> nowMs)
{
    table().nowMs = std::move(nowMs);
}

// Both containers are cleared together because the index holds iterators into the list. The sink
// and the clock stay as set.
void TransferRumReporter::resetForTesting()
{
    table().order.clear();
    table().index.clear();
}

bool TransferRumReporter::_hasState(uint64_t transferId)
{
    return table().index.contains(transferId);
}

} // namespace pelu
