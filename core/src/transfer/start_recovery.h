// What a previous run left: offers never answered become FAILED (their part files, covers and
// folders gone); a receive whose every file is placed (its end lost to a kill or a quit while the
// database refused it) is COMPLETED; other transfers under way become PAUSED and live again,
// their part files kept, to be continued.
#pragma once

#include "live_transfers.h"

namespace pelu::core {

class StartRecovery {
public:
    explicit StartRecovery(LiveTransfers& live) : live_(live), store_(live.store()) {}

    void run();

private:
    // A transfer a previous run left under way, PAUSED.
    void restore(const TransferRow& row);
    // A receive whose every file its records name is placed there: its files done, COMPLETED.
    // false, changing nothing, when one is not.
    bool completePlaced(const TransferRow& row, const ReceivedFiles& files);
    // An offer a previous run left unanswered: FAILED.
    void failUnanswered(const TransferRow& row);

    LiveTransfers& live_;
    TransferStore* store_;
};

} // namespace pelu::core
