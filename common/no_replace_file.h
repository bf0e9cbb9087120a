#pragma once

#include <functional>

#include <QString>

// Giving a finished file its final name without ever replacing a file already there, and
// without writing its data again, also on file systems without RENAME_NOREPLACE (vfat, exFAT,
// some network shares): there the name is first created exclusively (O_EXCL) as an empty
// file that the rename then replaces, and removed again when the rename fails. Blocking; called
// off the event loop.
namespace pelu::no_replace_file {

// Whether `error` (an errno of renameat2()) means the call is not offered here.
bool callUnsupported(int error);

// Moves `from` to `to` unless `to` exists: 0 once placed, EEXIST when `to` is taken (then
// `from` stays), else the errno of the call that failed. `holding`, when given, runs right
// before an empty name-holder is made at `to` (so that a caller can put it on record first):
// false there makes none and gives ECANCELED.
int place(const QString& from, const QString& to, const std::function<bool()>& holding = {});

// As place(), false when `to` is taken. Throws std::runtime_error on any other failure.
bool move(const QString& from, const QString& to);

} // namespace pelu::no_replace_file
