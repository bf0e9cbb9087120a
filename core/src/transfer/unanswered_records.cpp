/*
 * Keeps a bounded list of strangers' records, oldest first, and deletes from the store what falls
 * off its old end. load() fills the list from the store and add() appends one record. Both then
 * call trim() and hand back the ids it removed. load() has to come before add(), since it empties
 * the list.
 */
#include "unanswered_records.h"

#include <QFile>
#include <QHash>

#include "core2host/entity/transfer_model.pb.h"
#include "core_log.h"
#include "transfer_covers.h"
#include "transfer_store.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";

} // namespace

bool UnansweredRecords::endsUnanswered(int status, int reason)
{
    using namespace core2host_entity;
    return status == TRANSFER_STATUS_FAILED ||
        (status == TRANSFER_STATUS_CANCELLED && reason == TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER);
}

std::vector<uint64_t> UnansweredRecords::load(const IsStranger& isStranger)
{
    records_.clear();
    // Remembers the answer for each peer, so that isStranger runs once for a sender with many
    // records.
    QHash<QString, bool> strangers;
    for (auto& [id, peerId] : store_->endedUnanswered()) {
        auto it = strangers.constFind(peerId);
        if (it == strangers.cend())
            it = strangers.insert(peerId, isStranger(peerId));
        if (*it)
            records_.emplace_back(id, std::move(peerId));
    }
    std::vector<uint64_t> removed = trim(isStranger);
    if (!removed.empty())
        logInfo(kTag,
                QStringLiteral("%1 records of offers that devices not accepted from left unanswered removed; the "
                               "newest %2 are kept")
                    .arg(removed.size())
                    .arg(kept_));
    return removed;
}

std::vector<uint64_t> UnansweredRecords::add(uint64_t id, const QString& peerId, const IsStranger& isStranger)
{
    records_.emplace_back(id, peerId);
    return trim(isStranger);
}

std::vector<uint64_t> UnansweredRecords::trim(const IsStranger& isStranger)
{
    std::vector<uint64_t> removed;
    // With kept_ 50 and 52 records two turns run; each takes one record off the list, even if
    // nothing is deleted.
    while (records_.size() > kept_) {
        const auto [id, peerId] = std::move(records_.front());
        records_.pop_front();
        // Asked again, as the answer may have changed since the record was added; such a record
        // stays in the store.
        if (!isStranger(peerId))
            continue;
        std::vector<QString> previews;
        if (!store_->remove(id, &previews)) {
            // Logged by the store; the record stays, out of the count.
            continue;
        }
        for (const QString& path : previews) {
            QFile file(path);
            // Only a path that covers_ holds is deleted, and a file already gone is no error.
            if (covers_->holds(path) && file.exists() && !file.remove())
                logWarn(kTag,
                        QStringLiteral("transfer %1: cannot remove the preview %2: %3")
                            .arg(id)
                            .arg(path, file.errorString()));
        }
        removed.push_back(id);
    }
    return removed;
}

} // namespace pelu::core
