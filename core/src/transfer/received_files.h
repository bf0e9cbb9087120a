// Where a received transfer's files and folders go below the download folder, and what the
// transfer knows of them on disk: the plan made at the accept (the transfer's folders made,
// fresh top-level names, every file's part file), part files made without following links (by
// their identity), the bytes each holds, and finished files placed under their names without
// replacing anything ("name (1).ext" when one is taken). The one owner of that state: the flows
// change it only through the calls below. Blocking calls of the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>

#include "file_checks.h"
#include "manifest.h"
#include "part_ledger.h"
#include "path_reservations.h"
#include "transfer_store.h"

namespace pelu::core {

class ReceivedFiles {
public:
    struct File {
        uint64_t fileId = 0;
        QString path; // inside the transfer
        uint64_t size = 0;
        bool top = false;
        QString finalPath; // planned until placed
        QString partPath;
        // The part file this transfer made, the one file it may write, cut or remove there;
        // none known while it made none.
        FileIdentity part;
        // Made without a name yet: it gets partPath once its identity is on record.
        bool nameless = false;
        bool opened = false;
        uint64_t offset = 0;
        bool lastSeen = false;
        bool completed = false;
        // The part file holds `offset` bytes from before a pause: written on from there.
        bool reopen = false;
        // It is being placed at finalPath (on record so): an empty name-holder of its own may
        // stand there, and where files are known by name alone, the file placed.
        bool holding = false;
    };

    // What the store keeps of a plan before any part file exists.
    struct Planned {
        std::vector<TransferStore::PlannedDir> dirs;
        std::vector<TransferStore::PlannedPart> parts;
    };

    // The longest name on disk that the manifest's paths can lead to, in bytes: a path with
    // " (99)" on its top-level name and, for a file, the part suffix.
    static qsizetype longestPathBytes(const Manifest& manifest);
    // Whether paths of that length fit below the folder within the platform's path limit.
    static bool fitsBelow(const QString& folder, qsizetype longest);
    // Removes made folders, deepest first, as far as they are empty: a folder holding anything
    // (the transfer's finished files, anyone else's) stays.
    static void removeEmptyFolders(const std::vector<QString>& made);

    // Plans transfer `transferId` into `downloadDir` (made when missing): checks that a file can be
    // written there and that the manifest's paths fit below it, makes the transfer's folders and
    // chooses every file's names. Empty once planned, otherwise why not (whatever it made is
    // removed again).
    QString plan(const QString& downloadDir, const Manifest& manifest, uint64_t transferId, qsizetype longestPath,
                 Planned* planned);

    // Where the paths of every receive are held; set before plan() or restore(). The paths this
    // transfer takes there are released when this goes or is assigned another.
    void share(std::shared_ptr<PathReservations> reservations) { registry_ = std::move(reservations); }

    // Takes up a transfer planned before (by an earlier run, say) from its stored rows: its
    // folder, its files with their planned names and the part files it made, and the folders
    // made for it.
    void restore(const QString& folder, uint64_t transferId, const std::vector<FileRow>& files,
                 std::vector<QString> made);
    // Every file not placed yet.
    std::vector<const File*> unfinished() const;
    // What the records hold of each unfinished file, to measure it on disk.
    std::vector<std::pair<uint64_t, part_ledger::Record>> records() const;
    // Where a Continue finds the file on disk: placed by this transfer already (just before a
    // crash, say; placing follows the digest check, so such a file is whole), a part file of its
    // own holding some bytes (written on from there), or nothing of its own (written anew).
    // true when it was found placed.
    bool goOnFrom(uint64_t fileId, const part_ledger::Standing& standing);
    // A chunk of `bytes` taken for the file, the last one when `last`.
    void take(uint64_t fileId, uint64_t bytes, bool last);
    // Whether the file's part file is to be opened again and written on from its offset: once.
    bool takeReopen(uint64_t fileId);

    // The download folder, as a canonical path.
    const QString& folder() const { return folder_; }
    bool empty() const { return files_.empty(); }
    const File* find(uint64_t fileId) const;
    // Every file placed under its final name.
    bool allPlaced() const { return placed_ == files_.size(); }

    // Makes the part file of a file, notes its identity and returns its descriptor, or -1 with
    // *error. Where the file system can, it is made without a name (O_TMPFILE) in its folder,
    // to be given its part path by namePart() once its identity is on record; elsewhere under
    // its part path at once (O_EXCL, no link followed), `noted` first: a file found under
    // that name after a crash is then taken as this one. Where the name is taken (since the
    // plan, or by a file this transfer did not make) it gets another: a top-level file a fresh
    // name, a file inside a folder another part name; the new part path (and final path) is
    // handed to `noted` before its part file is named; false there fails the file.
    using Noted = std::function<bool(const QString& path)>;
    int openPart(uint64_t fileId, const Noted& noted, QString* error);
    // Gives a part file made without a name its part path (another where that is taken, noted
    // first); nothing for one that has its name.
    bool namePart(uint64_t fileId, int fd, const Noted& noted, QString* error);
    // Gives the written part file its final name, another where that is taken ("name (1).ext",
    // made from the name it was sent with, none that another transfer holds); such another
    // name is handed to `noted` before the rename, and a name about to get an empty
    // name-holder (where the disk cannot rename without replacing) to `holding` before it is
    // made; where files are known by name alone, every name goes to `holding` before the file is
    // placed there (a file found there later is this one only so). False there fails it.
    bool place(uint64_t fileId, QString* error, const Noted& noted = {}, const Noted& holding = {});
    // Removes what this transfer made and did not place: part files, name-holders.
    void removeParts() const;

    // The folders made for the transfer, each after its parent, handed over for removal.
    std::vector<QString> takeMadeFolders() { return std::exchange(made_, {}); }
    // The folders whose entries must reach the disk: the download folder and those made.
    std::vector<QString> foldersToFlush() const;
    // How a step on disk failed: "cannot <operation> <path>: <error>", the path relative to the
    // download folder.
    QString failure(const QString& operation, const QString& path, const QString& error) const;

private:
    // Fails the plan with `error`: the folders made go again.
    QString undo(const QString& error);
    // A fresh top-level name beside what the download folder holds and the names claimed; a part
    // file of the same name (of another transfer, say) counts as taken. Taken with its part name;
    // a name found to be another's is not kept.
    QString freeTopName(const QString& name, uint64_t fileId);
    // Another name for a file whose part path is taken: recorded in file.
    void renamePart(File& file, int attempt);

    uint64_t transferId_ = 0;
    QString folder_;
    std::unordered_map<uint64_t, File> files_;
    size_t placed_ = 0;
    QSet<QString> claimedTopNames_;
    QHash<QString, QString> topDirs_; // top-level folder in the transfer -> its folder on disk
    std::vector<QString> made_;
    std::shared_ptr<PathReservations> registry_;
    HeldPaths held_;
};

} // namespace pelu::core
