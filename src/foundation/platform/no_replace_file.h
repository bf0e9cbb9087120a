#pragma once

#include <QString>

// Giving a finished file its final name without ever replacing a file already there, also on
// file systems without hard links or RENAME_NOREPLACE (vfat, exFAT, some network shares): there
// the file is copied into a name created exclusively (O_EXCL), flushed, and a failed copy is
// removed again. Blocking; called off the event loop.
namespace pelu::no_replace_file {

// Whether `error` (an errno of link() or renameat2()) means the call is not offered here.
bool callUnsupported(int error);

// Gives `from` the additional name `to`; `from` stays. False when `to` is taken. Throws
// std::runtime_error on any other failure.
bool link(const QString& from, const QString& to);

// Moves `from` to `to`. False when `to` is taken (then `from` stays). Throws std::runtime_error
// on any other failure.
bool move(const QString& from, const QString& to);

} // namespace pelu::no_replace_file
