// Giving a finished file its final name: never over a file that is there, the name showing the
// whole file at once, and without writing the data a second time, also where the file system
// offers neither RENAME_NOREPLACE nor hard links (exFAT, FAT, most SMB and FUSE mounts).
// Blocking; called where a few file system calls may wait.
#pragma once

#include <string>

#include <QString>

namespace pelu::core::file_placement {

// Renames `from` to `to` unless `to` exists: 0 once placed, EEXIST when `to` is taken (`from`
// stays), else the errno of the call that failed. Without RENAME_NOREPLACE, `to` is first made
// as an empty file of its own (O_EXCL) that the rename then replaces; a failed rename removes it.
int placeWithoutReplacing(const QString& from, const QString& to);

// Writes `bytes` into the new file `path` through a flushed temporary file beside it
// ("<tempPrefix>XXXXXX"), placed as above. False when the name is taken or a step fails.
bool writeNewFile(const QString& path, const std::string& bytes, const QString& tempPrefix);

} // namespace pelu::core::file_placement
