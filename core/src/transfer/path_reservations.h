// The paths unfinished receives hold (part files, final names, folders made): a plan, a new
// name or a placement takes none of another transfer's, even when nothing is on disk there any
// more. One registry is shared by every receive of a core, across threads; taking a path is one
// step under its lock, which either gets it or says who holds it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include <QHash>
#include <QString>

namespace pelu::core {

class PathReservations {
public:
    // Takes `path` for the transfer: 0 once it holds it (now or before; *fresh says which),
    // otherwise the transfer that holds it (which keeps it).
    uint64_t take(uint64_t transferId, const QString& path, bool* fresh = nullptr);
    void release(uint64_t transferId);
    // Lets go of one path the transfer holds.
    void release(uint64_t transferId, const QString& path);

private:
    std::mutex mutex_;
    QHash<QString, uint64_t> holders_;
};

// The paths one transfer holds in a registry: released when this goes (or is assigned another).
class HeldPaths {
public:
    HeldPaths() = default;
    HeldPaths(std::shared_ptr<PathReservations> registry, uint64_t transferId);

    // PathReservations::take() for this transfer; without a registry every path is free.
    uint64_t take(const QString& path);
    // Whether the path is free of other transfers: taken for this one if so.
    bool got(const QString& path) { return take(path) == 0; }
    // Whether every path is free of other transfers: then all are taken for this one, otherwise
    // none that this call took stays taken.
    bool gotAll(std::initializer_list<QString> paths);
    // Lets go of a path taken by got() or gotAll() whose name turned out to be another's.
    void release(const QString& path);

private:
    struct Holder {
        std::shared_ptr<PathReservations> registry;
        uint64_t transferId = 0;
    };
    struct Release {
        void operator()(Holder* holder) const;
    };
    std::unique_ptr<Holder, Release> holder_;
};

} // namespace pelu::core
