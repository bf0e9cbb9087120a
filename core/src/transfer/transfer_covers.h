// The covers of a transfer: the small thumbnails an offer carries, which the receiver keeps as
// the preview files of the files they stand for while the offer waits, and the previews the host
// binds to a transfer's files later. All of them live in the core's preview folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "manifest.h"

namespace pelu::core {

// Covers beyond this, or that are neither PNG nor JPEG, are dropped. Ours are 240 px on the
// longer side: a PNG of one is at most about 230 KB.
constexpr size_t kMaxCoverBytes = 256 * 1024;
// A receiver keeps the covers of an offer's first items only (senders make four).
constexpr int kMaxCoversPerOffer = 4;
// A preview the host binds is copied up to this size.
constexpr qint64 kMaxPreviewBytes = 32 * 1024 * 1024;

// "png" or "jpg" by the cover's first bytes; empty for anything else or a cover too large.
QString coverSuffix(const std::string& cover);

class TransferCovers {
public:
    explicit TransferCovers(QString folder) : folder_(std::move(folder)) {}

    // Removes the temporary files of covers that a crash left half written.
    void removeHalfWritten() const;
    // Whether the file lies in the preview folder (a kept cover or a bound preview).
    bool holds(const QString& path) const { return path.startsWith(folder_); }

    // The stem of an offer's cover files: "offer-<wire id>" and the hex digits of the peer id.
    static QString offerStem(uint64_t wireId, const QString& peerId);
    // Writes the covers of the manifest's first items as "<stem>_<fileId>.<png|jpg>" and notes
    // each as the preview of the file it stands for; every cover's bytes are let go. Runs on the
    // offer worker.
    void keep(Manifest& manifest, const QString& stem) const;
    // Removes the covers noted on the manifest's files; false when it notes none.
    static bool drop(const Manifest& manifest);

    // Why the host's preview file cannot be bound: empty when it can.
    static QString refusal(const QString& source);
    // Copies the host's preview as "<transferId>_<fileId>.<suffix>", over an earlier one: the
    // copy's path, empty when the copy failed.
    QString copyPreview(const QString& source, uint64_t transferId, uint64_t fileId) const;

private:
    QString folder_;
};

} // namespace pelu::core
