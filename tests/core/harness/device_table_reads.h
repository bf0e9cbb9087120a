// Reads of many rows of the device table by this process's SQLite statements, counted: a
// statement on the devices table that steps a second row in one run reads more than one
// device. Counted by device_table_reads.cpp, whose sqlite3_step takes the place of the
// library's in the test program.
#pragma once

#include <cstdint>

namespace pelu::test {

uint64_t deviceTableReads();

} // namespace pelu::test
