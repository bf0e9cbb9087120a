// What a received file has on disk of this transfer's own making, by the records kept when it
// was made: the part file it made (its identity recorded before its first byte) or that file
// placed under its final name. A file of the same name, size or inode number that the transfer
// did not make is never taken for its own (where files are known by name alone, a file under
// the final name is its own only while the record says it was placing it there). Blocking
// calls of the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "file_checks.h"
#include "part_files.h"

namespace pelu::core::part_ledger {

// One received file as the records have it.
struct Record {
    QString partPath;
    FileIdentity part; // none known: the transfer made no part file
    QString finalPath; // where it is placed once whole
    uint64_t size = 0;
    // The transfer was placing the file at finalPath: an empty name-holder of its own may stand
    // there (made for the rename where the disk cannot rename without replacing), and where
    // files are known by name alone, the file placed. Without it a file there is another's.
    bool holding = false;
};

struct Standing {
    enum class Kind {
        Nothing, // nothing of the transfer's own is there: written from the start
        Part,    // its part file holds `bytes`, flushed to the disk
        Placed,  // placed under its final name already (just before a crash, say)
    };
    Kind kind = Kind::Nothing;
    uint64_t bytes = 0; // Part: at most the file's size
};

// Why a part file of the transfer's own cannot be measured: the step and the system's text.
struct Failure {
    QString operation;
    QString error;
};

// What of the record is on disk now; nullopt with *failure when its part file cannot be
// opened, read or flushed. A name-holder of its own goes.
std::optional<Standing> measure(const Record& record, Failure* failure);

// Whether the record's file is placed under its final name (by its part file's identity), a
// look that changes nothing on disk.
bool placed(const Record& record);

// measure() of many records, the part files flushed side by side (on as many threads as can be
// started): in the records' order, or
// nullopt with *failure (naming the part file in *failedPath) at the first that cannot be measured.
std::optional<std::vector<Standing>> measureAll(const std::vector<Record>& records, Failure* failure,
                                                QString* failedPath);

// Removes the part file when it is the one the transfer made.
void removeOwnPart(const QString& partPath, const FileIdentity& identity);
// Removes what the record's file left that is not placed: its part file, its name-holder.
void removeLeft(const Record& record);

} // namespace pelu::core::part_ledger
