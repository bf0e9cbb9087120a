#pragma once

#include <cstdint>
#include <optional>

namespace pelu {

// The paging position of one record list.
class TransferRecordPagingController {
public:
    std::optional<uint64_t> cursor() const { return cursor_; }
    bool hasMore() const { return hasMore_; }

    void reset();
    // Takes a page answer. `sentCursor` is the cursor the page was asked with (none for the
    // first page). An answer that claims more pages but gives no way forward (cursor 0, or the
    // cursor that was sent) ends paging with a warning instead of asking for the same page again.
    void updateByPage(bool hasMore, uint64_t nextCursor, std::optional<uint64_t> sentCursor);

private:
    std::optional<uint64_t> cursor_;
    bool hasMore_ = true;
};

} // namespace pelu
