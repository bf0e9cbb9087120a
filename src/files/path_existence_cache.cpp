/*
 * Answers from remembered positive checks while they are younger than ttl_, and otherwise asks the
 * file system on a pool thread and updates the map.
 */
#include "files/path_existence_cache.h"

#include <filesystem>
#include <system_error>

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace pelu {

PathExistenceCache::PathExistenceCache(std::chrono::milliseconds ttl, Clock clock) : ttl_(ttl), clock_(std::move(clock))
{
}

std::chrono::milliseconds PathExistenceCache::now(const Clock& clock)
{
    if (clock)
        return clock();
    return std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch());
}

bool PathExistenceCache::entityExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    std::error_code ec;
    const auto status = std::filesystem::status(QFile::encodeName(path).toStdString(), ec);
    // With an error code given, status() reports failure through the type; none means the query
    // itself failed, which counts as missing.
    return status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none;
}

QCoro::Task<bool> PathExistenceCache::exists(QString path)
{
    if (path.isEmpty())
        co_return false;
    const auto it = entries_->constFind(path);
    // With the default 20000 ms, a check made at 5000 is reused up to 24999.
    if (it != entries_->cend() && it->exists && now(clock_) - it->checkedAt < ttl_)
        co_return true;
    // After the co_await only these local copies may be used, not the members.
    const std::shared_ptr<Entries> entries = entries_;
    const Clock clock = clock_;
    QFuture<bool> check = QtConcurrent::run([path] { return entityExists(path); });
    const bool found = co_await check;
    if (found) {
        entries->insert(path, Entry{true, now(clock)});
    } else {
        entries->remove(path);
    }
    co_return found;
}

} // namespace pelu
