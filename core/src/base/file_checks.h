// Small checks of files and folders the core makes before it relies on them.
#pragma once

#include <cstdint>
#include <optional>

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

// Which file a descriptor or a path is: an inode number alone is given to another file once
// the first is gone, its device and birth time with it are not. bornNs is 0 where the file
// system keeps no birth time. Where the file system gives numbers as files are looked up
// (FUSE, FAT, exFAT: the same file gets another number once the kernel has let go of it, and
// another file the first one's), a file is known by its name alone: inode is kByName.
struct FileIdentity {
    static constexpr uint64_t kByName = ~uint64_t(0);

    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bornNs = 0;
    // Nothing on record: no file is this one.
    bool known() const { return inode != 0; }
    bool byName() const { return inode == kByName; }
    // Any regular file under the name it is looked for at.
    static FileIdentity anyByName() { return {0, kByName, 0}; }
    // Whether a file found with identity `found` is the one recorded as this.
    bool matches(const FileIdentity& found) const { return known() && (byName() || *this == found); }
    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && bornNs == o.bornNs;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of an open file; nullopt with errno set when it cannot be read.
std::optional<FileIdentity> identityOf(int fd);
// The identity of the regular file at `path` (a link is not followed); nullopt with *error
// (errno, or 0 for something that is not a regular file) when there is none.
std::optional<FileIdentity> identityAt(const QString& path, int* error = nullptr, uint64_t* size = nullptr);

// Writes a trial file into `folder` (removed again): empty when that worked, otherwise the error.
QString writeTrialError(const QString& folder);

} // namespace pelu::core
