// SQLite's default file system with faults on call, for the databases opened after install():
// writes to the files below a folder fail as on a failing disk (an I/O error, EIO) until they
// are allowed again, and the next write locks can be made busy. It passes everything else on.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace pelu::test {

class RefusingVfs {
public:
    // Registered as the default once, over the default of then.
    static RefusingVfs& install()
    {
        static RefusingVfs vfs;
        return vfs;
    }

    // The next `count` writes there (every one while count is -1).
    void refuseWritesUnder(const std::string& folder, int count = -1)
    {
        refuseWritesUnder(std::vector<std::string>{folder}, count);
    }
    void refuseWritesUnder(const std::vector<std::string>& folders, int count = -1)
    {
        std::lock_guard lock(mutex_);
        refused_.clear();
        for (const std::string& folder : folders)
            refused_.push_back(folder.empty() || folder.back() == '/' ? folder : folder + '/');
        toRefuse_ = count;
    }
    void allowWrites()
    {
        std::lock_guard lock(mutex_);
        refused_.clear();
    }
    // Writes refused since install().
    int refusedWrites() const { return refusedWrites_; }
    // The next `n` write locks (a write transaction's start, in WAL mode) are busy.
    void busyWriteLocks(int n) { busyLocks_ = n; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        const char* path; // valid until xClose, as SQLite promises
        int lastErrno;    // of the last write refused, as the default file system keeps it
    };

    RefusingVfs()
    {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "pelu-test-refusing";
        vfs_.pAppData = this;
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.xOpen = &open;
        methods_ = {};
        methods_.iVersion = 3;
        methods_.xClose = [](sqlite3_file* f) {
            sqlite3_file* real = inner(f);
            return real->pMethods->xClose(real);
        };
        methods_.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
            return inner(f)->pMethods->xRead(inner(f), out, n, at);
        };
        methods_.xWrite = [](sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
            if (self().refuses(f))
                return SQLITE_IOERR_WRITE;
            return inner(f)->pMethods->xWrite(inner(f), data, n, at);
        };
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            if (self().refuses(f))
                return SQLITE_IOERR_TRUNCATE;
            return inner(f)->pMethods->xTruncate(inner(f), size);
        };
        methods_.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return inner(f)->pMethods->xFileSize(inner(f), size);
        };
        methods_.xLock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); };
        methods_.xUnlock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); };
        methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
        };
        methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            if (op == SQLITE_FCNTL_LAST_ERRNO && reinterpret_cast<File*>(f)->lastErrno != 0) {
                *static_cast<int*>(arg) = reinterpret_cast<File*>(f)->lastErrno;
                return SQLITE_OK;
            }
            return inner(f)->pMethods->xFileControl(inner(f), op, arg);
        };
        methods_.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
        };
        methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
            return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
        };
        methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            // Offset 0 is the write lock of a database in WAL mode.
            if (offset == 0 && (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE) && self().takeBusy())
                return SQLITE_BUSY;
            return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
        };
        methods_.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
        methods_.xShmUnmap = [](sqlite3_file* f, int drop) { return inner(f)->pMethods->xShmUnmap(inner(f), drop); };
        methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
            return inner(f)->pMethods->xFetch(inner(f), at, n, out);
        };
        methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
            return inner(f)->pMethods->xUnfetch(inner(f), at, p);
        };
        sqlite3_vfs_register(&vfs_, 1);
    }

    static RefusingVfs& self() { return install(); }
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        RefusingVfs& me = *static_cast<RefusingVfs*>(vfs->pAppData);
        File* f = reinterpret_cast<File*>(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->path = name;
        f->lastErrno = 0;
        const int rc = me.real_->xOpen(me.real_, name, f->real, flags, outFlags);
        // Closed through these methods only when the real file opened.
        file->pMethods = f->real->pMethods ? &me.methods_ : nullptr;
        return rc;
    }

    bool refuses(sqlite3_file* file)
    {
        const char* path = reinterpret_cast<File*>(file)->path;
        bool refuse = false;
        {
            std::lock_guard lock(mutex_);
            for (const std::string& folder : refused_)
                refuse = refuse || (path && toRefuse_ != 0 && std::string(path).rfind(folder, 0) == 0);
            if (refuse && toRefuse_ > 0)
                --toRefuse_;
        }
        if (refuse) {
            reinterpret_cast<File*>(file)->lastErrno = EIO;
            ++refusedWrites_;
        }
        return refuse;
    }

    bool takeBusy()
    {
        int n = busyLocks_.load();
        while (n > 0 && !busyLocks_.compare_exchange_weak(n, n - 1)) {}
        return n > 0;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    std::mutex mutex_;
    std::vector<std::string> refused_;
    int toRefuse_ = 0;
    std::atomic<int> refusedWrites_{0};
    std::atomic<int> busyLocks_{0};
};

} // namespace pelu::test
