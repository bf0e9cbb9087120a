// Writing a small new file whole under its final name, never over a file that is there (the
// placement of common/no_replace_file.h). Blocking; called where a few file system calls may wait.
#pragma once

#include <string>

#include <QString>

namespace pelu::core::file_placement {

// Writes `bytes` into the new file `path` through a flushed temporary file beside it
// ("<tempPrefix>XXXXXX"), placed without replacing. False when the name is taken or a step fails.
bool writeNewFile(const QString& path, const std::string& bytes, const QString& tempPrefix);

} // namespace pelu::core::file_placement
