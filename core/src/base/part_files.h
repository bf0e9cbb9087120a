// The rules of a received file's part file, written once: what it is called, and how a file on
// disk is known as the one a transfer recorded (at its part path, or placed under its final
// name). The transfer layer makes and measures part files by them; the database's migration
// adopts the parts of earlier builds by them. Blocking calls of the file system.
#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "file_checks.h"

namespace pelu::core::part_files {

// Every part file's name ends so.
inline constexpr char kSuffix[] = ".pelu-part";
inline constexpr qsizetype kSuffixBytes = sizeof(kSuffix) - 1;

// "<name>.pelu-part" when that fits in a name, otherwise a short name of the file's own.
QString name(const QString& fileName, uint64_t transferId, uint64_t fileId);
// Another part name in the same folder, for the attempt-th name taken by a file not of the
// transfer's making.
QString otherName(uint64_t transferId, uint64_t fileId, int attempt);
bool isPartName(const QString& fileName);

// Whether `path` is the regular file of this identity (a link is not followed).
bool isFile(const QString& path, const FileIdentity& identity);

// Where the file a transfer recorded is now: `mine` tells its identity. Where files are known by
// their names alone, a file under the final path is the transfer's only while its record says it
// was `placing` it there; any other is another's, whatever its size.
struct Located {
    enum class Where {
        Nowhere, // gone, or another file under its names
        AtPart,  // at its part path
        Placed,  // under its final path with its whole size
    };
    Where where = Where::Nowhere;
    FileIdentity identity;
    uint64_t size = 0;
    int error = 0; // the part path could not be looked at (other than missing)
};
Located locate(const QString& partPath, const QString& finalPath, uint64_t size, bool placing,
               const std::function<bool(const FileIdentity&)>& mine);

} // namespace pelu::core::part_files
