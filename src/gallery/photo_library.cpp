/*
 * Stores photos and videos by copying them into an album folder, and deletes files only from that
 * folder. Image and video saves meet in copyIntoAlbum, which settles the album and the name, hands
 * the copy to a worker thread and rethrows its failure to the awaiting caller. The copy is written
 * to a temporary file, synced and only then moved to a free name, so a half-written file does not
 * show up under its final name.
 */
#include "gallery/photo_library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "common/file_names.h"
#include "common/no_replace_file.h"
#include "foundation/exception_text.h"

namespace pelu {

namespace {

// A single plain name: no separator, not "." or "..", not empty.
bool isPlainName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: 100 Japanese characters of three bytes each
    // count as 300.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
        !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) &&
        name.toUtf8().size() <= file_names::kMaxNameBytes;
}

// Copies `source` into `album` under a name of its own; runs on a worker thread.
PhotoLibraryAsset copyFile(const QString& source, const QString& album, const QString& name)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PhotoLibraryError(QStringLiteral("source_unreadable"),
                                QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    // exists() follows links and is false for a dangling one, so the link test has to stand on its
    // own. mkpath() also succeeds when the folder is already there.
    const QFileInfo albumInfo(album);
    if (albumInfo.isSymLink() || (albumInfo.exists() && !albumInfo.isDir()) || !QDir().mkpath(album))
        throw PhotoLibraryError(QStringLiteral("album_unavailable"), QStringLiteral("cannot use album ") + album);

    // Created inside the album so that the final move stays within one folder. Until auto-removal
    // is switched off, each throw below also deletes this file.
    QTemporaryFile out(QDir(album).filePath(QStringLiteral(".pelu-gallery-XXXXXX")));
    if (!out.open())
        throw PhotoLibraryError(QStringLiteral("write_failed"),
                                QStringLiteral("cannot create a file in %1: %2").arg(album, out.errorString()));
    QByteArray chunk;
    for (;;) {
        // An empty chunk means end of file or a read error, which is why in.error() is checked
        // after the loop. A file of 2.5 MiB gives chunks of 1, 1 and 0.5 MiB, then an empty one.
        chunk = in.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (out.write(chunk) != chunk.size())
            throw PhotoLibraryError(QStringLiteral("write_failed"), out.errorString());
    }
    if (in.error() != QFileDevice::NoError)
        throw PhotoLibraryError(QStringLiteral("source_unreadable"), in.errorString());
    // flush() hands Qt's buffer to the system and fdatasync() forces it to disk; the order
    // matters, since the sync cannot cover bytes still held in the buffer.
    if (!out.flush() || ::fdatasync(out.handle()) != 0)
        throw PhotoLibraryError(QStringLiteral("write_failed"), QStringLiteral("cannot flush ") + out.fileName());

    for (;;) {
        const QString chosen = file_names::uniqueName(
            name, false, [&](const QString& n) { return QFileInfo::exists(QDir(album).filePath(n)); });
        const QString target = QDir(album).filePath(chosen);
        // Never replaces a file that appeared meanwhile: then the next free name is tried.
        bool placed = false;
        // A false result leads to another round with a fresh name; an exception ends the save as
        // write_failed.
        try {
            placed = no_replace_file::move(out.fileName(), target);
        } catch (const std::exception& e) {
            throw PhotoLibraryError(QStringLiteral("write_failed"), QString::fromUtf8(e.what()));
        }
        if (placed) {
            out.setAutoRemove(false);
            return {target, target};
        }
    }
}

} // namespace

PhotoLibrary& PhotoLibrary::platform()
{
    static DesktopPhotoLibrary library;
    return library;
}

DesktopPhotoLibrary::DesktopPhotoLibrary(QString picturesDir) : picturesDir_(std::move(picturesDir)) {}

// Empty when there is no pictures folder: saving then fails with album_unavailable, and deleting
// skips each id.
QString DesktopPhotoLibrary::albumPath() const
{
    const QString pictures =
        picturesDir_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) : picturesDir_;
    return pictures.isEmpty() ? QString() : QDir(pictures).filePath(QLatin1String(kAlbumName));
}

GalleryWritePermissionRequirement DesktopPhotoLibrary::writeRequirement() const
{
    return GalleryWritePermissionRequirement::none;
}

QCoro::Task<PhotoLibraryAuthorization> DesktopPhotoLibrary::requestAuthorization(PhotoLibraryAccessLevel)
{
    co_return PhotoLibraryAuthorization::authorized;
}

QCoro::Task<PhotoLibraryAuthorization> DesktopPhotoLibrary::authorizationStatus(PhotoLibraryAccessLevel)
{
    co_return PhotoLibraryAuthorization::authorized;
}

QCoro::Task<PhotoLibraryAsset> DesktopPhotoLibrary::copyIntoAlbum(QString path, QString name)
{
    const QString album = albumPath();
    if (album.isEmpty())
        throw PhotoLibraryError(QStringLiteral("album_unavailable"), QStringLiteral("no pictures folder"));
    // An unusable title is replaced rather than refused: "a/b" for /tmp/x.jpg is saved as x.jpg.
    // Only when the path gives no plain name either, as with one ending in "/", does the save
    // fail.
    if (!isPlainName(name))
        name = QFileInfo(path).fileName();
    if (!isPlainName(name))
        throw PhotoLibraryError(QStringLiteral("invalid_name"), QStringLiteral("no usable file name in ") + path);
    QFuture<PhotoLibraryAsset> job = QtConcurrent::run(copyFile, path, album, name);
    std::exception_ptr failure;
    try {
        co_await job;
        co_return job.result();
    } catch (...) {
        // Qt carries an exception that is not a QException out of the worker inside a
        // QUnhandledException, hence the unwrapping before the rethrow.
        failure = unwrappedException(std::current_exception());
    }
    std::rethrow_exception(failure);
}

QCoro::Task<PhotoLibraryAsset> DesktopPhotoLibrary::saveImage(QString path, std::optional<QString> title)
{
    co_return co_await copyIntoAlbum(path, title.value_or(QFileInfo(path).fileName()));
}

QCoro::Task<PhotoLibraryAsset> DesktopPhotoLibrary::saveVideo(QString path)
{
    co_return co_await copyIntoAlbum(path, QFileInfo(path).fileName());
}

QCoro::Task<QStringList> DesktopPhotoLibrary::deleteAssets(QStringList ids)
{
    const QString album = albumPath();
    QStringList deleted;
    for (const QString& id : ids) {
        // Only files of the album are assets.
        const QFileInfo info(id);
        // isFile() follows links, so links are ruled out first. Comparing canonical folders
        // resolves ".." and linked parents, and a file in a subfolder of the album does not match.
        // A skipped id is simply absent from the result.
        if (album.isEmpty() || info.isSymLink() || !info.isFile() ||
            QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(album).canonicalFilePath())
            continue;
        if (QFile::remove(id))
            deleted.append(id);
    }
    co_return deleted;
}

QCoro::Task<PhotoLibraryAsset> DesktopPhotoLibrary::saveDynamicPhoto(QString, QString)
{
    throw PhotoLibraryError(QStringLiteral("unsupported"), QStringLiteral("dynamic photos cannot be saved here"));
    // Not reached, but it makes this function a coroutine, so the exception surfaces when the task
    // is awaited and not at the call.
    co_return {};
}

QCoro::Task<void> DesktopPhotoLibrary::openSettings()
{
    co_return;
}

} // namespace pelu
