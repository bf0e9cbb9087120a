/*
 * Finds out what is left on disk of the files described by records, and removes what is no longer
 * wanted. Files are recognised by identity and not by name alone, so another file that took the
 * name is neither measured nor removed as the record's own. measure() settles one record,
 * measureAll() spreads many over threads, and the remove functions log a failure and go on.
 */
#include "part_ledger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "core_log.h"
#include "text.h"

namespace pelu::core::part_ledger {

namespace {

bool mine(const Record& record, const FileIdentity& found)
{
    return record.part.matches(found);
}

part_files::Located locate(const Record& record)
{
    return part_files::locate(record.partPath, record.finalPath, record.size, record.holding,
                              [&record](const FileIdentity& found) { return mine(record, found); });
}

// Removes an empty file at `path`: the name-holder of a rename that did not happen.
void removeHolder(const QString& path)
{
    uint64_t size = 0;
    // Only an empty file is taken for a holder; one with content, or one that cannot be looked at,
    // stays.
    if (!identityAt(path, nullptr, &size) || size != 0)
        return;
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        logWarn("transfer", QStringLiteral("cannot remove the name-holder %1: %2").arg(path, errnoText()));
}

} // namespace

std::optional<Standing> measure(const Record& record, Failure* failure)
{
    // Without an identity or a path nothing on disk can be matched, so the default standing is
    // returned, not a failure.
    if (!record.part.known() || record.partPath.isEmpty())
        return Standing{};
    const part_files::Located found = locate(record);
    if (found.error != 0) {
        *failure = {QStringLiteral("measure"), errnoText(found.error)};
        return std::nullopt;
    }
    if (found.where == part_files::Located::Where::Placed)
        return Standing{Standing::Kind::Placed, 0};
    // The file is not at its final place, so an empty file there only holds the name.
    if (record.holding)
        removeHolder(record.finalPath);
    // Gone, or another file under its name.
    if (found.where == part_files::Located::Where::Nowhere)
        return Standing{};
    // O_NOFOLLOW makes the open fail if the name is a symbolic link by now.
    const int fd = ::open(QFile::encodeName(record.partPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *failure = {QStringLiteral("open"), errnoText()};
        return std::nullopt;
    }
    struct stat st {};
    std::optional<Standing> standing;
    // Identity and size are read from the open descriptor, so a later change of the name cannot
    // mix two files. On an error standing stays empty, which is how the caller sees the failure.
    const auto opened = identityOf(fd);
    if (!opened || ::fstat(fd, &st) != 0) {
        *failure = {QStringLiteral("measure"), errnoText()};
    } else if (!mine(record, *opened)) {
        // Replaced between the look and the open.
        standing = Standing{};
    } else if (::fdatasync(fd) != 0) {
        *failure = {QStringLiteral("flush"), errnoText()};
    } else {
        // Reached only after the flush, so the size reported is of data already synced. It is
        // capped at the record's size: 120 bytes on disk for a record of 100 count as 100.
        standing = Standing{Standing::Kind::Part, std::min<uint64_t>(static_cast<uint64_t>(st.st_size), record.size)};
    }
    ::close(fd);
    return standing;
}

bool placed(const Record& record)
{
    return record.part.known() && !record.partPath.isEmpty() &&
        locate(record).where == part_files::Located::Where::Placed;
}

std::optional<std::vector<Standing>> measureAll(const std::vector<Record>& records, Failure* failure,
                                                QString* failedPath)
{
    // Flushes of one file system wait for each other's journal commits less when side by side.
    constexpr size_t kThreads = 8;
    // One slot per record, each written by the one thread that drew its index, so the results need
    // no lock.
    std::vector<std::optional<Standing>> found(records.size());
    std::vector<Failure> failures(records.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < records.size(); i = next++)
            found[i] = measure(records[i], &failures[i]);
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread works too: 3 records start 2 threads, 20 start 7, and
    // none or one start none.
    for (size_t t = 1; t < std::min(kThreads, records.size()); ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error& e) {
            // Fewer threads measure them all the same.
            logWarn("transfer",
                    QStringLiteral("cannot start a thread to measure part files: %1")
                        .arg(QString::fromLocal8Bit(e.what())));
            break;
        }
    }
    work();
    for (std::thread& t : threads)
        t.join();
    std::vector<Standing> out;
    out.reserve(records.size());
    // Read in record order after the joins, so with several failures the first by position is
    // reported, whichever thread met its own first. The others were still measured.
    for (size_t i = 0; i < records.size(); ++i) {
        if (!found[i]) {
            *failure = failures[i];
            *failedPath = records[i].partPath;
            return std::nullopt;
        }
        out.push_back(*found[i]);
    }
    return out;
}

void removeOwnPart(const QString& partPath, const FileIdentity& identity)
{
    // A file already gone counts as removed, hence no line for ENOENT.
    if (part_files::isFile(partPath, identity) && ::unlink(QFile::encodeName(partPath).constData()) != 0 &&
        errno != ENOENT)
        logWarn("transfer", QStringLiteral("cannot remove the part file %1: %2").arg(partPath, errnoText()));
}

void removeLeft(const Record& record)
{
    if (!record.part.known())
        return;
    const part_files::Located found = locate(record);
    if (found.where == part_files::Located::Where::AtPart &&
        ::unlink(QFile::encodeName(record.partPath).constData()) != 0 && errno != ENOENT)
        logWarn("transfer", QStringLiteral("cannot remove the part file %1: %2").arg(record.partPath, errnoText()));
    // Once the file is placed, the final name is the received file itself, which may be empty and
    // must not be taken for a holder.
    if (record.holding && found.where != part_files::Located::Where::Placed)
        removeHolder(record.finalPath);
}

} // namespace pelu::core::part_ledger
