#pragma once

#include <functional>
#include <string_view>

#include <QString>

// Names of files and folders under the limit of the file systems.
namespace pelu::file_names {

// The longest name, in bytes of UTF-8.
constexpr qsizetype kMaxNameBytes = 255;

// A name a peer sent that is kept but never used on disk (a media item's name, a media type): at
// most kMaxNameBytes bytes of UTF-8, cut at a character boundary. Only that head of `utf8` is read.
QString cappedName(std::string_view utf8);

// "name (1).ext", "dir (1)", ...: `name` itself, or the first that taken() does not claim. A
// name that would pass kMaxNameBytes has its stem shortened (whole characters, the extension
// kept).
QString uniqueName(const QString& name, bool isDirectory, const std::function<bool(const QString&)>& taken);

} // namespace pelu::file_names
