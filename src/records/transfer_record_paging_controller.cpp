/*
 * Stores the cursor and the more-pages flag of each page answer; reset() returns both to their
 * starting values.
 */
#include "records/transfer_record_paging_controller.h"

#include "foundation/app_logger.h"

namespace pelu {

void TransferRecordPagingController::reset()
{
    cursor_.reset();
    hasMore_ = true;
}

void TransferRecordPagingController::updateByPage(bool hasMore, uint64_t nextCursor, std::optional<uint64_t> sentCursor)
{
    cursor_ = nextCursor;
    hasMore_ = hasMore;
    // Sent 40 and answered 40 ends paging; answered 55, it goes on.
    if (hasMore && (nextCursor == 0 || (sentCursor && *sentCursor == nextCursor))) {
        AppLogger::instance().warn(
            QStringLiteral("记录分页游标未前进, 停止加载更多, cursor: %1").arg(static_cast<qulonglong>(nextCursor)));
        hasMore_ = false;
    }
}

} // namespace pelu
