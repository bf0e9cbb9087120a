#include "part_ledger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "core_log.h"
#include "text.h"

namespace pelu::core::part_ledger {

bool isFile(const QString& path, const FileIdentity& identity)
{
    if (path.isEmpty() || !identity.known())
        return false;
    const auto found = identityAt(path);
    return found && *found == identity;
}

std::optional<Standing> measure(const Record& record, Failure* failure)
{
    if (!record.part.known() || record.partPath.isEmpty())
        return Standing{};
    int error = 0;
    const auto atPart = identityAt(record.partPath, &error);
    if (!atPart && error != 0 && error != ENOENT && error != ENOTDIR) {
        *failure = {QStringLiteral("measure"), errnoText(error)};
        return std::nullopt;
    }
    if (!atPart || *atPart != record.part) {
        // Placed by this transfer, the records not yet saying so.
        uint64_t size = 0;
        const auto atFinal = record.finalPath.isEmpty() ? std::nullopt : identityAt(record.finalPath, nullptr, &size);
        if (atFinal && *atFinal == record.part && size == record.size)
            return Standing{Standing::Kind::Placed, 0};
        // Gone, or another file under its name.
        return Standing{};
    }
    const int fd = ::open(QFile::encodeName(record.partPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *failure = {QStringLiteral("open"), errnoText()};
        return std::nullopt;
    }
    struct stat st {};
    std::optional<Standing> standing;
    const auto opened = identityOf(fd);
    if (!opened || ::fstat(fd, &st) != 0) {
        *failure = {QStringLiteral("measure"), errnoText()};
    } else if (*opened != record.part) {
        // Replaced between the look and the open.
        standing = Standing{};
    } else if (::fdatasync(fd) != 0) {
        *failure = {QStringLiteral("flush"), errnoText()};
    } else {
        standing = Standing{Standing::Kind::Part, std::min<uint64_t>(static_cast<uint64_t>(st.st_size), record.size)};
    }
    ::close(fd);
    return standing;
}

std::optional<std::vector<Standing>> measureAll(const std::vector<Record>& records, Failure* failure,
                                                QString* failedPath)
{
    // Flushes of one file system wait for each other's journal commits less when side by side.
    constexpr size_t kThreads = 8;
    std::vector<std::optional<Standing>> found(records.size());
    std::vector<Failure> failures(records.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < records.size(); i = next++)
            found[i] = measure(records[i], &failures[i]);
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < std::min(kThreads, records.size()); ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    std::vector<Standing> out;
    out.reserve(records.size());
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
    if (isFile(partPath, identity) && ::unlink(QFile::encodeName(partPath).constData()) != 0 && errno != ENOENT)
        logWarn("transfer", QStringLiteral("cannot remove the part file %1: %2").arg(partPath, errnoText()));
}

} // namespace pelu::core::part_ledger
