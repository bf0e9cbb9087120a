#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

namespace pelu {

enum class PreviewEntryKind { image, video, file, directory };

// One item of a transfer as the record lists, cards and detail page show it.
struct PreviewEntry {
    uint64_t fileId = 0;
    QString name;
    PreviewEntryKind kind = PreviewEntryKind::file;
    int64_t size = 0;
    QString localPath;
    QString previewPath;
    bool localAvailable = false;
    bool isLivePhoto = false;
    std::optional<QString> pairedVideoPath;

    bool isMedia() const { return kind == PreviewEntryKind::image || kind == PreviewEntryKind::video; }
};

class PreviewData;
// Preview data are shared immutable values compared by identity: a holder that gets the same
// pointer back from PreviewFacade::rehydrateAvailability has nothing to redraw.
using PreviewDataPtr = std::shared_ptr<const PreviewData>;

class PreviewData {
public:
    PreviewData(QList<PreviewEntry> entries, int totalItemCount, int mediaCount, int fileCount, int directoryCount);
    static PreviewDataPtr make(QList<PreviewEntry> entries, int totalItemCount, int mediaCount, int fileCount,
                               int directoryCount);

    const QList<PreviewEntry>& entries() const { return entries_; }
    int totalItemCount() const { return totalItemCount_; }
    int mediaCount() const { return mediaCount_; }
    int fileCount() const { return fileCount_; }
    int directoryCount() const { return directoryCount_; }

    // Entries of one kind, in entry order.
    QList<PreviewEntry> mediaEntries() const;
    QList<PreviewEntry> fileEntries() const;
    QList<PreviewEntry> directoryEntries() const;

    // New data with these entries and the same counts.
    PreviewDataPtr copyWith(QList<PreviewEntry> entries) const;

private:
    QList<PreviewEntry> entries_;
    int totalItemCount_ = 0;
    int mediaCount_ = 0;
    int fileCount_ = 0;
    int directoryCount_ = 0;
};

} // namespace pelu
