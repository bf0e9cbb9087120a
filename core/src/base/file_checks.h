// Small checks of files and folders the core makes before it relies on them.
#pragma once

#include <cstdint>

#include <sys/stat.h>

#include <QString>

namespace pelu::core {

// The modification time in ns since the epoch, of a stat result or of a path (0 when it cannot
// be read).
inline int64_t modifiedNs(const struct stat& st)
{
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
int64_t modifiedNs(const QString& path);

// Writes a trial file into `folder` (removed again): empty when that worked, otherwise the error.
QString writeTrialError(const QString& folder);

} // namespace pelu::core
