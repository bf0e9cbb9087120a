#include "manifest.h"

#include <QMimeDatabase>

#include "core2host/entity/transfer_model.pb.h"

namespace pelu::core {

bool isPrimaryRole(int role)
{
    using namespace core2host_entity;
    return role == TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE || role == TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO ||
        role == TRANSFER_MEDIA_RESOURCE_ROLE_MOTION_PHOTO_CONTAINER;
}

bool isImageOrVideoName(const QString& name)
{
    static const QMimeDatabase db;
    const QString mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    return mime.startsWith(QLatin1String("image/")) || mime.startsWith(QLatin1String("video/"));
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
    if (size_t(fileIndex_.size()) == files.size()) {
        const auto it = fileIndex_.constFind(fileId);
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
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace pelu::core
