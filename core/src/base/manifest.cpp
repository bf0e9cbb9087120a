/*
 * Sorts files into media by role or extension, and answers questions about a transfer's files and
 * paths by plain text work, without touching the disk. Lookup by id tries the cheapest way first:
 * the position the id implies, then the hash index, then a walk over the files. The index is a
 * separate copy of positions, so it has to be built or handed in after the file list is filled.
 */
#include "manifest.h"

#include <QSet>

#include "core2host/entity/transfer_model.pb.h"

namespace pelu::core {

bool isPrimaryRole(int role)
{
    using namespace core2host_entity;
    return role == TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE || role == TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO ||
        role == TRANSFER_MEDIA_RESOURCE_ROLE_MOTION_PHOTO_CONTAINER;
}

namespace {

// The text after the last "." of a path's last segment, in lower case.
QString extensionOf(const QString& name)
{
    const QString last = nameOf(name);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // "a/Photo.JPG" gives "jpg" and ".png" gives "png"; a dot in a folder's name does not count,
    // as only the last segment is searched.
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

bool isImageExtension(const QString& ext)
{
    static const QSet<QString> kImage = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                         QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp"),
                                         QStringLiteral("svg"), QStringLiteral("heic"), QStringLiteral("heif"),
                                         QStringLiteral("avif")};
    return kImage.contains(ext);
}

bool isVideoExtension(const QString& ext)
{
    static const QSet<QString> kVideo = {QStringLiteral("mp4"),  QStringLiteral("mov"), QStringLiteral("avi"),
                                         QStringLiteral("mkv"),  QStringLiteral("wmv"), QStringLiteral("flv"),
                                         QStringLiteral("webm"), QStringLiteral("m4v"), QStringLiteral("3gp")};
    return kVideo.contains(ext);
}

} // namespace

bool isImageOrVideoName(const QString& name)
{
    const QString ext = extensionOf(name);
    return isImageExtension(ext) || isVideoExtension(ext);
}

bool isVideoName(const QString& name)
{
    return isVideoExtension(extensionOf(name));
}

uint64_t Manifest::totalSize() const
{
    uint64_t total = 0;
    for (const auto& f : files)
        total += f.size;
    return total;
}

const ManifestFile* Manifest::file(uint64_t fileId) const
{
    // File ids of a sent transfer run from 1 in order.
    if (fileId >= 1 && fileId <= files.size() && files[fileId - 1].fileId == fileId)
        return &files[fileId - 1];
    // The index is used only when it has as many entries as there are files. Files added since, or
    // duplicate ids, make the counts differ and lead to the search, which returns the first match.
    // A change of ids that keeps the count needs indexFiles() again.
    if (size_t(fileIndex_.size()) == files.size()) {
        const auto it = fileIndex_.constFind(fileId);
        // The range check covers an index that was built elsewhere.
        return it == fileIndex_.cend() || *it >= files.size() ? nullptr : &files[*it];
    }
    for (const auto& f : files)
        if (f.fileId == fileId)
            return &f;
    return nullptr;
}

void Manifest::indexFiles()
{
    fileIndex_.clear();
    fileIndex_.reserve(qsizetype(files.size()));
    for (size_t i = 0; i < files.size(); ++i)
        fileIndex_.insert(files[i].fileId, i);
}

void Manifest::setFileIndex(QHash<uint64_t, size_t> index)
{
    fileIndex_ = std::move(index);
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "a/b/c.txt" gives "a/b".
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace pelu::core
