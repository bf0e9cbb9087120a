// What a transfer carries: its top-level items, every file and every folder inside it, with
// paths relative to the transfer. Built by the sender from the send request, and by the
// receiver from an offer, whose names it does not trust.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QString>

#include "core2host/entity/others.pb.h"
#include "core2host/entity/transfer_model.pb.h"
#include "wire/peer.pb.h"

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
    int role = 0;
    QString mimeType;
};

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

// Offers beyond these are refused.
constexpr size_t kMaxOfferEntries = 100000;
constexpr uint64_t kMaxFileSize = uint64_t(1) << 46;
constexpr int kMaxPathBytes = 4096;
// Covers beyond this, or that are neither PNG nor JPEG, are dropped. Ours are 240 px on the
// longer side: a PNG of one is at most about 230 KB.
constexpr size_t kMaxCoverBytes = 256 * 1024;
// A receiver keeps the covers of an offer's first items only (senders make four).
constexpr int kMaxCoversPerOffer = 4;

// "png" or "jpg" by the cover's first bytes; empty for anything else or a cover too large.
QString coverSuffix(const std::string& cover);
// The file a cover stands for: a file item's file, a media item's primary resource; 0 for none.
uint64_t coverFileId(const ManifestItem& item);

// One segment of a received path: not empty, not "." or "..", no "/", "\", ":", NUL, control
// character or direction control (embedding, override, isolate), at most 255 bytes of UTF-8.
bool isSafeSegment(const QString& segment);
bool isSafeRelativePath(const QString& path);

// "name (1).ext", "dir (1)", ...: the first that taken() does not claim. A name that would
// pass 255 bytes of UTF-8 has its stem shortened (whole characters, the extension kept).
QString uniqueName(const QString& name, bool isDirectory, const std::function<bool(const QString&)>& taken);

// Walks the items to send (folders without following symbolic links, special files skipped).
std::optional<Manifest> buildManifest(const google::protobuf::RepeatedPtrField<core2host_entity::WaitSendItem>& items,
                                      QString* error);

void manifestToOffer(const Manifest& manifest, pelu_wire::TransferOffer* offer);
std::optional<Manifest> manifestFromOffer(const pelu_wire::TransferOffer& offer, QString* error);

core2host_entity::TransferItemContext itemContext(const Manifest& manifest, bool withJudgment);

// Whether a file's name is an image's or a video's, by its extension.
bool isImageOrVideoName(const QString& name);

// Files that want a preview: top-level image and video files and primary media resources.
std::vector<uint64_t> previewFileIds(const Manifest& manifest);

QString parentOf(const QString& path);
QString nameOf(const QString& path);

} // namespace pelu::core
