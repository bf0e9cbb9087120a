#pragma once

#include <functional>

#include <QString>

// Names of files and folders under the limit of the file systems.
namespace pelu::file_names {

// The longest name, in bytes of UTF-8.
constexpr qsizetype kMaxNameBytes = 255;

// "name (1).ext", "dir (1)", ...: `name` itself, or the first that taken() does not claim. A
// name that would pass kMaxNameBytes has its stem shortened (whole characters, the extension
// kept).
QString uniqueName(const QString& name, bool isDirectory, const std::function<bool(const QString&)>& taken);

} // namespace pelu::file_names
