/*
 * Lets a key's line through once gapMs_ has passed since its last one and counts those refused,
 * with a list in age order beside the hash to pick which key to forget.
 */
#include "line_pace.h"

#include <utility>

namespace pelu::core {

LinePace::LinePace(qint64 gapMs, qsizetype maxKeys) : gapMs_(gapMs), maxKeys_(maxKeys)
{
    clock_.start();
}

bool LinePace::pass(const QString& key, int* held)
{
    return pass(key, clock_.elapsed(), held);
}

bool LinePace::pass(const QString& key, qint64 nowMs, int* held)
{
    auto it = byKey_.find(key);
    // With a gap of 1000 and lastMs 5000, 5999 is held and 6000 passes; held lines leave lastMs
    // alone, so a steady stream still gets through.
    if (it != byKey_.end() && nowMs >= it->lastMs && nowMs - it->lastMs < gapMs_) {
        ++it->held;
        return false;
    }
    if (it == byKey_.end()) {
        while (byKey_.size() >= maxKeys_ && !byAge_.empty()) {
            byKey_.remove(byAge_.front());
            byAge_.pop_front();
        }
        it = byKey_.insert(key, {});
        it->age = byAge_.insert(byAge_.end(), key);
    } else {
        byAge_.splice(byAge_.end(), byAge_, it->age);
    }
    *held = std::exchange(it->held, 0);
    it->lastMs = nowMs;
    return true;
}

QString LinePace::heldText(int held)
{
    return held > 0 ? QStringLiteral(" (+%1 more since)").arg(held) : QString();
}

} // namespace pelu::core
