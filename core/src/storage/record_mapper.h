// The host's records made from the store's rows: a transfer's send or receive record and the
// details of its items on a page. Conversion only; TransferStore reads the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>

#include "core2host/entity/record.pb.h"
#include "core2host/ffi.pb.h"
#include "transfer_store.h"

namespace pelu::core::record_mapper {

// The live progress of a running transfer, when there is one.
using LiveProgress = std::optional<core2host_entity::TransferringContext>;

// What a folder of a transfer holds, at any depth below it.
struct FolderSums {
    uint64_t files = 0;
    uint64_t size = 0;
    uint64_t incomplete = 0;
};

core2host_entity::TransferStatus statusOf(int status);

// A record carries a card's worth of its transfer's top-level items, in the tree's order: the
// first media (media items, and files named as images or videos), plain files and folders. Its
// counts give the whole; item pages list every item.
constexpr int kRecordSampleMedia = 4;
constexpr int kRecordSampleFiles = 3;
constexpr int kRecordSampleDirs = 3;

// The items of a row's record.
core2host_entity::TransferItemContext recordSample(const TransferRow& row);
// The files that a sample's items name, their media's resources included.
std::vector<uint64_t> namedFileIds(const core2host_entity::TransferItemContext& sample);

// The records of a row, with its sample and the files that it names (their previews, and their
// local paths: a received one's once it is complete).
core2host_entity::SendRecord sendRecord(const TransferRow& row, core2host_entity::TransferItemContext sample,
                                        const std::vector<FileRow>& named, const LiveProgress& live);
core2host_entity::ReceiveRecord receiveRecord(const TransferRow& row, core2host_entity::TransferItemContext sample,
                                              const std::vector<FileRow>& named, const LiveProgress& live);

// Details of a page's items. A received file has a local path once it is complete.
void folderDetail(const QString& path, const QString& localPath, const FolderSums& sums,
                  core2host::TransferItemDetail* detail);
void fileDetail(const FileRow& file, bool receiving, core2host::TransferItemDetail* detail);
// A media item: its resources, sizes and completion summed, its primary resource's file as its own.
void mediaDetail(const core2host_entity::TransferMediaBundle& bundle, const QHash<uint64_t, FileRow>& topFiles,
                 bool receiving, core2host::TransferItemDetail* detail);

} // namespace pelu::core::record_mapper
