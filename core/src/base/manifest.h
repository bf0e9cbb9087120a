// What a transfer carries: its top-level items, every file and every folder inside it, with
// paths relative to the transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QHash>
#include <QString>

namespace pelu::core {

struct ManifestFile {
    uint64_t fileId = 0;
    QString path; // inside the transfer
    uint64_t size = 0;
    int64_t mtimeNs = 0; // sender only
    QString sourcePath;  // sender only
    QString previewPath; // receiver only: the sender's cover of the item, kept by this core
};

struct ManifestDir {
    QString path;
    QString sourcePath; // sender only
};

struct ManifestResource {
    uint64_t fileId = 0;
    int role = 0; // core2host_entity::TransferMediaResourceRole
    QString mimeType;
};

// Whether a media item's resource of this role stands for the item: its primary image or video,
// or a motion photo's container.
bool isPrimaryRole(int role);

// Whether a file's name is an image's or a video's, by its extension (the host's lists). Such a
// file counts as media everywhere: in a record's sample and counts and on the media item pages.
bool isImageOrVideoName(const QString& name);
bool isVideoName(const QString& name);

struct ManifestItem {
    int kind = 0;        // core2host_entity::TransferItemNodeType
    uint64_t fileId = 0; // a file item
    QString name;        // a file or folder item: its top-level path
    int mediaKind = 0;
    QString displayName;
    std::vector<ManifestResource> resources;
    int64_t presentationTimestampUs = 0;
    uint64_t mediaId = 0;
    std::string cover; // a small thumbnail that travels with the offer (PNG or JPEG)
};

struct Manifest {
    std::vector<ManifestItem> items;
    std::vector<ManifestFile> files;
    std::vector<ManifestDir> dirs;
    uint32_t protocolVersion = 0;
    int dynamicPhotoDeliveryProfile = 0;

    uint64_t totalSize() const;
    const ManifestFile* file(uint64_t fileId) const;
    ManifestFile* file(uint64_t fileId)
    {
        return const_cast<ManifestFile*>(static_cast<const Manifest&>(*this).file(fileId));
    }
    // Builds the lookup by file id; file() falls back to a search without it.
    void indexFiles();
    // Takes a lookup built elsewhere: file id -> index in files.
    void setFileIndex(QHash<uint64_t, size_t> index);

private:
    // Shared between copies.
    QHash<uint64_t, size_t> fileIndex_;
};

// The folder and the last segment of a path inside a transfer ("" and the path at the top).
QString parentOf(const QString& path);
QString nameOf(const QString& path);

} // namespace pelu::core
