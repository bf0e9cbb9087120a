// A transfer's manifest as the sender builds it from the send request and the receiver from an
// offer, whose names it does not trust; the bounds of an offer and the checks of its names.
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
#include "manifest.h"
#include "wire/peer.pb.h"

namespace pelu::core {

// Offers beyond these are refused.
constexpr size_t kMaxOfferEntries = 100000;
constexpr uint64_t kMaxFileSize = uint64_t(1) << 46;
constexpr int kMaxPathBytes = 4096;

// The file a cover stands for: a file item's file, a media item's primary resource; 0 for none.
uint64_t coverFileId(const ManifestItem& item);

// One segment of a received path: not empty, not "." or "..", no "/", "\", ":", NUL, control
// character or direction control (embedding, override, isolate), at most 255 bytes of UTF-8.
bool isSafeSegment(const QString& segment);
bool isSafeRelativePath(const QString& path);

// Walks the items to send (folders without following symbolic links, special files skipped).
std::optional<Manifest> buildManifest(const google::protobuf::RepeatedPtrField<core2host_entity::WaitSendItem>& items,
                                      QString* error);

void manifestToOffer(const Manifest& manifest, pelu_wire::TransferOffer* offer);
std::optional<Manifest> manifestFromOffer(const pelu_wire::TransferOffer& offer, QString* error);

core2host_entity::TransferItemContext itemContext(const Manifest& manifest, bool withJudgment);

// Files that want a preview: top-level image and video files and primary media resources.
std::vector<uint64_t> previewFileIds(const Manifest& manifest);

} // namespace pelu::core
