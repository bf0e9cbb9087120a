#include "bridge/helpers/default_download_path_helper.h"

#include "foundation/platform/known_folders.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pelu {
namespace {

// Pushes what the file holds down to the disk, so that a full or read-only medium shows here.
bool syncToDisk(QFile& file)
{
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace

QCoro::Task<QString> DefaultDownloadPathHelper::resolveDefaultDownloadPath()
{
    const QString documents = KnownFolders::instance().documents();
    if (documents.isEmpty())
        throw std::runtime_error("the documents folder is not available");
    const QString fallback = QDir(documents).filePath(QStringLiteral("downloads"));

    const QString downloads = KnownFolders::instance().downloads();
    if (!downloads.isEmpty()) {
        auto check = _isWritableDirectory(downloads);
        if (co_await check)
            co_return downloads;
    }

    if (!QDir().mkpath(fallback)) {
        throw std::runtime_error("cannot create " + QDir::toNativeSeparators(fallback).toStdString());
    }
    co_return fallback;
}

QCoro::Task<bool> DefaultDownloadPathHelper::_isWritableDirectory(QString path)
{
    // File work, off the event loop. The future is a named local: g++ 12 destroys a lambda
    // temporary inside a co_await expression twice.
    QFuture<bool> probe = QtConcurrent::run([path]() -> bool {
        try {
            if (!QDir().mkpath(path))
                return false;
            QFile file(QDir(path).filePath(QStringLiteral(".pelu_write_test")));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            const bool written = file.write("ok", 2) == 2 && file.flush() && syncToDisk(file);
            file.close();
            // A probe that cannot be removed again fails the test (and is not left behind silently).
            if (file.exists() && !file.remove())
                return false;
            return written;
        } catch (...) {
            return false;
        }
    });
    const bool writable = co_await probe;
    co_return writable;
}

} // namespace pelu
