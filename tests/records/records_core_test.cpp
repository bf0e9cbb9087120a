// The received list over the real core in this process: 10,000 records page in, none lost and
// none twice.
#include "real_core_records.h"
#include "records/receive_record_list_cubit.h"
#include "records_test_support.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pelu {
namespace {

using namespace pelu::test;

TEST(ReceiveRecordListCoreTest, TenThousandSeededRecordsPageInOnce)
{
    constexpr int kRecords = 10000;
    QTemporaryDir home;
    ASSERT_TRUE(startCore(home.path()));
    // The records are in place before the list is created, so they have to arrive by paging and
    // not through events.
    ASSERT_TRUE(seedReceivedRecords(home.path(), kRecords));

    FakeEventSource events;
    ReceiveRecordListCubit cubit(nullptr, &events);
    auto init = cubit.init();
    ASSERT_TRUE(pumpUntil([&] { return cubit.status() == RecordListStatus::loaded; }));
    while (cubit.hasMore()) {
        // The status is already loaded when the next page is requested, so the status alone could
        // end the wait too early. The row count has to grow as well.
        const size_t before = cubit.state().orderedIds->size();
        auto more = cubit.loadMore();
        ASSERT_TRUE(pumpUntil([&] {
            return cubit.status() == RecordListStatus::loaded && cubit.state().orderedIds->size() > before;
        })) << "after "
            << before << " rows";
    }
    const auto& ids = *cubit.state().orderedIds;
    EXPECT_EQ(ids.size(), size_t(kRecords));
    // The total alone could hide a lost record behind a repeated one; a repeat would make this set
    // smaller than 10,000.
    EXPECT_EQ(std::unordered_set<uint64_t>(ids.begin(), ids.end()).size(), size_t(kRecords));
    EXPECT_EQ(cubit.state().byId.size(), size_t(kRecords));
    // Read from the back the ids must ascend, so from the front they descend.
    EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend())) << "newest first";
}

} // namespace
} // namespace pelu
