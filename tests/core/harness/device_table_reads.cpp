/*
 * Replaces sqlite3_step with a wrapper that counts reads of the devices table returning more than
 * one row.
 */
#include "device_table_reads.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

std::atomic<uint64_t> gReads{0};
std::mutex gMutex;
// Rows stepped in the current run of each statement on the devices table.
std::unordered_map<sqlite3_stmt*, int> gRows;

using Step = int (*)(sqlite3_stmt*);

Step realStep()
{
    // RTLD_NEXT finds SQLite's own function; calling it by name would come back here.
    static const Step step = reinterpret_cast<Step>(::dlsym(RTLD_NEXT, "sqlite3_step"));
    return step;
}

bool onDevices(sqlite3_stmt* stmt)
{
    const char* sql = sqlite3_sql(stmt);
    return sql && std::strstr(sql, "FROM devices");
}

} // namespace

extern "C" int sqlite3_step(sqlite3_stmt* stmt)
{
    // Asked before the step, since stepping changes the answer.
    const bool fresh = sqlite3_stmt_busy(stmt) == 0;
    const int rc = realStep()(stmt);
    if (!onDevices(stmt))
        return rc;
    const std::lock_guard lock(gMutex);
    int& rows = gRows[stmt];
    if (fresh)
        rows = 0;
    // Counts a run once, at its second row; single-row lookups stay out.
    if (rc == SQLITE_ROW && ++rows == 2)
        ++gReads;
    return rc;
}

namespace pelu::test {

uint64_t deviceTableReads()
{
    return gReads;
}

} // namespace pelu::test
