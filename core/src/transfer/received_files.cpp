#include "received_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/file_names.h"
#include "common/no_replace_file.h"
#include "file_checks.h"
#include "part_files.h"
#include "part_ledger.h"
#include "text.h"
#include "transfer_manifest.h"

namespace pelu::core {
namespace {

// Bytes past a received path that its names on disk may take: " (99)" on the top-level name
// and the part suffix of a file.
constexpr qsizetype kTopNameRoom = 5;
// Attempts at a fresh name before a step gives up.
constexpr int kNameAttempts = 100;

QByteArray fsPath(const QString& path)
{
    return QFile::encodeName(path);
}

bool existsOrLink(const QString& path)
{
    struct stat st {};
    return ::lstat(fsPath(path).constData(), &st) == 0;
}

// Why no file can be written into the folder `dir` (made when missing): "" when one can.
QString unwritable(const QString& dir)
{
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return QStringLiteral("not an absolute path");
    if (const QFileInfo info(dir); info.exists() && !info.isDir())
        return QStringLiteral("not a folder");
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot be made");
    return writeTrialError(dir);
}

// Whether a part file cannot be made without a name in that folder's file system.
bool namelessUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

} // namespace

qsizetype ReceivedFiles::longestPathBytes(const Manifest& manifest)
{
    qsizetype longest = 0;
    for (const ManifestDir& d : manifest.dirs)
        longest = std::max(longest, d.path.toUtf8().size() + kTopNameRoom);
    for (const ManifestFile& f : manifest.files)
        longest = std::max(longest, f.path.toUtf8().size() + kTopNameRoom + part_files::kSuffixBytes);
    return longest;
}

bool ReceivedFiles::fitsBelow(const QString& folder, qsizetype longest)
{
    return QFile::encodeName(folder).size() + 1 + longest < PATH_MAX;
}

void ReceivedFiles::removeEmptyFolders(const std::vector<QString>& made)
{
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        ::rmdir(fsPath(*it).constData());
}

QString ReceivedFiles::plan(const QString& downloadDir, const Manifest& manifest, uint64_t transferId,
                            qsizetype longestPath, Planned* planned)
{
    transferId_ = transferId;
    held_ = HeldPaths(registry_, transferId);
    if (const QString why = unwritable(downloadDir); !why.isEmpty())
        return QStringLiteral("download folder is not writable: %1 (%2)").arg(downloadDir, why);
    folder_ = QFileInfo(downloadDir).canonicalFilePath();
    if (!fitsBelow(folder_, longestPath))
        return QStringLiteral("the paths of the transfer are too long for %1").arg(folder_);

    const QDir base(folder_);
    auto mkdirFailed = [&](const QString& path, int error) {
        return undo(failure(QStringLiteral("create folder"), path, errnoText(error)));
    };
    // Top-level folders get fresh names ("dir (1)") and are made here, so nothing below them
    // can be a link planted in advance.
    std::vector<const ManifestDir*> dirs;
    for (const auto& d : manifest.dirs)
        dirs.push_back(&d);
    std::sort(dirs.begin(), dirs.end(), [](const auto* a, const auto* b) {
        return a->path.count(QLatin1Char('/')) < b->path.count(QLatin1Char('/'));
    });
    for (const ManifestDir* d : dirs) {
        const QString parent = parentOf(d->path);
        QString onDisk;
        if (parent.isEmpty()) {
            for (int attempt = 0; attempt < kNameAttempts && onDisk.isEmpty(); ++attempt) {
                const QString name = file_names::uniqueName(d->path, true, [&](const QString& n) {
                    return claimedTopNames_.contains(n) || existsOrLink(base.filePath(n)) ||
                        !held_.got(base.filePath(n));
                });
                claimedTopNames_.insert(name);
                if (::mkdir(fsPath(base.filePath(name)).constData(), 0755) == 0)
                    onDisk = base.filePath(name);
                else if (errno != EEXIST)
                    return mkdirFailed(base.filePath(name), errno);
                else
                    held_.release(base.filePath(name));
            }
            if (onDisk.isEmpty())
                return undo(QStringLiteral("no free folder name for %1").arg(d->path));
            topDirs_.insert(d->path, onDisk);
        } else {
            const QString top = d->path.section(QLatin1Char('/'), 0, 0);
            onDisk = topDirs_.value(top) + QLatin1Char('/') + d->path.section(QLatin1Char('/'), 1);
            if (::mkdir(fsPath(onDisk).constData(), 0755) != 0)
                return mkdirFailed(onDisk, errno);
        }
        made_.push_back(onDisk);
        held_.got(onDisk);
        planned->dirs.push_back({d->path, onDisk});
    }
    // Each file's name and part file are chosen now and stored before any part file is made, so
    // that a restart after a crash finds every part file this transfer can have left.
    planned->parts.reserve(manifest.files.size());
    // Part paths that differ in case only are one file where names ignore case: such a twin
    // gets a part name of its own.
    QSet<QString> partsFolded;
    for (const auto& f : manifest.files) {
        File in;
        in.fileId = f.fileId;
        in.path = f.path;
        in.size = f.size;
        in.top = parentOf(f.path).isEmpty();
        if (in.top) {
            const QString name = freeTopName(f.path, f.fileId);
            claimedTopNames_.insert(name);
            in.finalPath = base.filePath(name);
            in.partPath = base.filePath(part_files::name(name, transferId, f.fileId));
        } else {
            const QString top = f.path.section(QLatin1Char('/'), 0, 0);
            in.finalPath = topDirs_.value(top) + QLatin1Char('/') + f.path.section(QLatin1Char('/'), 1);
            in.partPath =
                QDir(parentOf(in.finalPath)).filePath(part_files::name(nameOf(in.finalPath), transferId, f.fileId));
            // Inside the transfer's own folders: nobody else's.
            held_.got(in.partPath);
            held_.got(in.finalPath);
        }
        if (partsFolded.contains(in.partPath.toCaseFolded())) {
            held_.release(in.partPath);
            in.partPath = QDir(parentOf(in.partPath)).filePath(part_files::otherName(transferId, f.fileId, 0));
            held_.got(in.partPath);
        }
        partsFolded.insert(in.partPath.toCaseFolded());
        planned->parts.push_back({f.fileId, in.partPath, in.finalPath});
        files_.emplace(f.fileId, std::move(in));
    }
    return {};
}

void ReceivedFiles::restore(const QString& folder, uint64_t transferId, const std::vector<FileRow>& files,
                            std::vector<QString> made)
{
    transferId_ = transferId;
    held_ = HeldPaths(registry_, transferId);
    folder_ = folder;
    made_ = std::move(made);
    for (const FileRow& row : files) {
        File f;
        f.fileId = row.fileId;
        f.path = row.path;
        f.size = row.size;
        f.top = parentOf(row.path).isEmpty();
        f.completed = row.completed;
        f.partPath = row.partPath;
        if (row.completed) {
            f.finalPath = row.localPath;
            ++placed_;
        } else {
            // Rows planned before final paths were stored: the file's own name beside its part
            // file (placing never replaces what is there).
            f.finalPath = !row.plannedPath.isEmpty() || row.partPath.isEmpty()
                ? row.plannedPath
                : QDir(parentOf(row.partPath)).filePath(nameOf(row.path));
            f.part = row.part;
            f.opened = row.part.known();
            f.holding = row.holding;
            held_.got(f.partPath);
            held_.got(f.finalPath);
        }
        if (f.top)
            claimedTopNames_.insert(nameOf(f.finalPath));
        files_.emplace(f.fileId, std::move(f));
    }
    for (const QString& dir : made_) {
        held_.got(dir);
        if (parentOf(dir) == folder_)
            claimedTopNames_.insert(nameOf(dir));
    }
}

std::vector<const ReceivedFiles::File*> ReceivedFiles::unfinished() const
{
    std::vector<const File*> out;
    for (const auto& [fileId, f] : files_)
        if (!f.completed)
            out.push_back(&f);
    std::sort(out.begin(), out.end(), [](const File* a, const File* b) { return a->fileId < b->fileId; });
    return out;
}

std::vector<std::pair<uint64_t, part_ledger::Record>> ReceivedFiles::records() const
{
    std::vector<std::pair<uint64_t, part_ledger::Record>> out;
    for (const File* f : unfinished())
        out.push_back({f->fileId, {f->partPath, f->part, f->finalPath, f->size, f->holding}});
    return out;
}

bool ReceivedFiles::goOnFrom(uint64_t fileId, const part_ledger::Standing& standing)
{
    const auto it = files_.find(fileId);
    if (it == files_.end() || it->second.completed)
        return false;
    File& f = it->second;
    using Kind = part_ledger::Standing::Kind;
    if (standing.kind == Kind::Placed) {
        f.completed = true;
        ++placed_;
        return true;
    }
    // Without a part file of its own it is written anew, never into another's.
    const bool part = standing.kind == Kind::Part;
    f.offset = part ? standing.bytes : 0;
    f.opened = part;
    f.reopen = part;
    f.nameless = false;
    // Measured: a name-holder of its own is gone.
    f.holding = false;
    if (!part)
        f.part = {};
    f.lastSeen = false;
    return false;
}

void ReceivedFiles::take(uint64_t fileId, uint64_t bytes, bool last)
{
    if (const auto it = files_.find(fileId); it != files_.end()) {
        it->second.offset += bytes;
        it->second.lastSeen = last;
    }
}

bool ReceivedFiles::takeReopen(uint64_t fileId)
{
    const auto it = files_.find(fileId);
    return it != files_.end() && std::exchange(it->second.reopen, false);
}

QString ReceivedFiles::undo(const QString& error)
{
    removeEmptyFolders(made_);
    made_.clear();
    return error;
}

QString ReceivedFiles::freeTopName(const QString& name, uint64_t fileId)
{
    const QDir dir(folder_);
    return file_names::uniqueName(name, false, [&](const QString& n) {
        const QString path = dir.filePath(n);
        const QString part = dir.filePath(part_files::name(n, transferId_, fileId));
        return claimedTopNames_.contains(n) || existsOrLink(path) || existsOrLink(part) || !held_.gotAll({path, part});
    });
}

const ReceivedFiles::File* ReceivedFiles::find(uint64_t fileId) const
{
    const auto it = files_.find(fileId);
    return it == files_.end() ? nullptr : &it->second;
}

void ReceivedFiles::renamePart(File& f, int attempt)
{
    if (f.top) {
        const QString name = freeTopName(f.path, f.fileId);
        claimedTopNames_.insert(name);
        f.finalPath = QDir(folder_).filePath(name);
        f.partPath = QDir(folder_).filePath(part_files::name(name, transferId_, f.fileId));
    } else {
        f.partPath = QDir(parentOf(f.finalPath)).filePath(part_files::otherName(transferId_, f.fileId, attempt + 1));
        held_.got(f.partPath);
    }
}

int ReceivedFiles::openPart(uint64_t fileId, const Noted& noted, QString* error)
{
    File& f = files_.at(fileId);
    f.part = {};
    f.nameless = false;
    // Without a name until its identity is on record: a crash before leaves nothing behind.
    int fd = ::open(fsPath(parentOf(f.partPath)).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        f.nameless = true;
    } else if (namelessUnsupported(err)) {
        // Under its name at once: on record first as the file found there, whatever its number.
        f.part = FileIdentity::anyByName();
        if (!noted(f.partPath)) {
            *error = QStringLiteral("cannot store the part file of %1").arg(f.path);
            return -1;
        }
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        fd = ::open(fsPath(f.partPath).constData(), flags, 0644);
        err = fd < 0 ? errno : 0;
        // A name taken by a file this transfer did not make: another one, noted before its part
        // file is made.
        for (int attempt = 0; fd < 0 && err == EEXIST && attempt < kNameAttempts; ++attempt) {
            renamePart(f, attempt);
            if (!noted(f.partPath)) {
                *error = QStringLiteral("cannot store the part file of %1").arg(f.path);
                return -1;
            }
            fd = ::open(fsPath(f.partPath).constData(), flags, 0644);
            err = fd < 0 ? errno : 0;
        }
    }
    if (fd < 0) {
        *error = failure(QStringLiteral("create"), f.partPath, errnoText(err));
        return -1;
    }
    const auto identity = identityOf(fd);
    if (!identity) {
        *error = failure(QStringLiteral("create"), f.partPath, errnoText());
        ::close(fd);
        if (!f.nameless)
            ::unlink(fsPath(f.partPath).constData());
        return -1;
    }
    f.part = *identity;
    f.opened = true;
    return fd;
}

bool ReceivedFiles::namePart(uint64_t fileId, int fd, const Noted& noted, QString* error)
{
    File& f = files_.at(fileId);
    if (!f.nameless)
        return true;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt <= kNameAttempts; ++attempt) {
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, fsPath(f.partPath).constData(), AT_SYMLINK_FOLLOW) == 0) {
            f.nameless = false;
            return true;
        }
        if (errno != EEXIST || attempt == kNameAttempts)
            break;
        renamePart(f, attempt);
        if (!noted(f.partPath)) {
            *error = QStringLiteral("cannot store the part file of %1").arg(f.path);
            return false;
        }
    }
    *error = failure(QStringLiteral("create"), f.partPath, errnoText());
    return false;
}

bool ReceivedFiles::place(uint64_t fileId, QString* error, const Noted& noted, const Noted& holding)
{
    File& f = files_.at(fileId);
    // Never over an existing file: "name (1).ext" instead, made from the name it was sent with
    // (not from a numbered one an earlier try left on record).
    const QString dir = parentOf(f.finalPath);
    const QString sent = nameOf(f.path);
    // Where files are known by name alone, a file under the target is this one only where the
    // record says it was being placed there: on record before the rename, holder or not.
    const bool byName = f.part.byName();
    QString target = f.finalPath;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // Where it goes is on record before it is there.
        if (byName) {
            f.holding = !holding || holding(target);
            if (!f.holding) {
                *error = QStringLiteral("cannot store the name of %1").arg(f.path);
                return false;
            }
        } else if (target != f.finalPath && noted && !noted(target)) {
            *error = QStringLiteral("cannot store the name of %1").arg(f.path);
            return false;
        }
        const int err = no_replace_file::place(f.partPath, target, [&] {
            if (!byName)
                f.holding = !holding || holding(target);
            return f.holding;
        });
        // Whatever failed, no name-holder of its own is left there.
        if (err != 0)
            f.holding = false;
        if (err == 0) {
            f.finalPath = target;
            f.part = {};
            f.holding = false;
            f.completed = true;
            ++placed_;
            return true;
        }
        if (err == ECANCELED) {
            *error = QStringLiteral("cannot store the name of %1").arg(f.path);
            return false;
        }
        if (err != EEXIST) {
            *error = failure(QStringLiteral("rename"), f.partPath, errnoText(err));
            return false;
        }
        // Another's: no longer held for this transfer.
        held_.release(target);
        target = QDir(dir).filePath(file_names::uniqueName(sent, false, [&](const QString& n) {
            const QString path = QDir(dir).filePath(n);
            return (f.top && claimedTopNames_.contains(n) && path != f.finalPath) || existsOrLink(path) ||
                !held_.got(path);
        }));
        if (f.top)
            claimedTopNames_.insert(nameOf(target));
    }
    *error = QStringLiteral("no free name for %1").arg(f.finalPath);
    return false;
}

void ReceivedFiles::removeParts() const
{
    for (const auto& [fileId, record] : records())
        part_ledger::removeLeft(record);
}

std::vector<QString> ReceivedFiles::foldersToFlush() const
{
    // Every new name lives in the download folder or in a folder made for this transfer.
    std::vector<QString> folders = made_;
    folders.insert(folders.begin(), folder_);
    return folders;
}

QString ReceivedFiles::failure(const QString& operation, const QString& path, const QString& error) const
{
    return QStringLiteral("cannot %1 %2: %3").arg(operation, QDir(folder_).relativeFilePath(path), error);
}

} // namespace pelu::core
