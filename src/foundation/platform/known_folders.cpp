/*
 * Answers where the user's folders are, through one process-wide provider that can be replaced.
 * The provider lives in a function-local static, made as the system one on first use, and
 * instance() and setInstance() both reach it under the same mutex. Each system getter asks
 * QStandardPaths again on every call.
 */
#include "foundation/platform/known_folders.h"

#include <QStandardPaths>

#include <mutex>

namespace pelu {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<KnownFolders>& currentFolders()
{
    static std::shared_ptr<KnownFolders> current = std::make_shared<SystemKnownFolders>();
    return current;
}

} // namespace

KnownFolders& KnownFolders::instance()
{
    std::lock_guard lock(instanceMutex());
    return *currentFolders();
}

void KnownFolders::setInstance(std::shared_ptr<KnownFolders> folders)
{
    std::lock_guard lock(instanceMutex());
    // Null is never stored, so instance() can dereference the pointer without a check.
    currentFolders() = folders ? std::move(folders) : std::make_shared<SystemKnownFolders>();
}

QString SystemKnownFolders::documents() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString SystemKnownFolders::downloads() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString SystemKnownFolders::temporary() const
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString SystemKnownFolders::applicationSupport() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace pelu
