#include "foundation/platform/known_folders.h"

#include "foundation/log_layout.h"

#include <QCoreApplication>
#include <QDir>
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

QString belowHome(std::initializer_list<QString> parts)
{
    return logfiles::joinPath(SystemKnownFolders::homeOverride(), parts);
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
    currentFolders() = folders ? std::move(folders) : std::make_shared<SystemKnownFolders>();
}

QString SystemKnownFolders::homeOverride()
{
    return qEnvironmentVariable("PELU_HOME");
}

QString SystemKnownFolders::documents() const
{
    if (!homeOverride().isEmpty())
        return belowHome({QStringLiteral("Documents")});
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString SystemKnownFolders::downloads() const
{
    if (!homeOverride().isEmpty())
        return belowHome({QStringLiteral("Downloads")});
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString SystemKnownFolders::temporary() const
{
    if (!homeOverride().isEmpty()) {
        // Made like the system's, which always exists: callers create only their own folder in it.
        const QString path = belowHome({QStringLiteral("tmp")});
        QDir().mkpath(path);
        return path;
    }
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString SystemKnownFolders::applicationSupport() const
{
    if (!homeOverride().isEmpty()) {
        QString path = belowHome({QStringLiteral(".local"), QStringLiteral("share")});
        const QString organisation = QCoreApplication::organizationName();
        const QString application = QCoreApplication::applicationName();
        if (!organisation.isEmpty())
            path = logfiles::joinPath(path, {organisation});
        if (!application.isEmpty())
            path = logfiles::joinPath(path, {application});
        return path;
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace pelu
