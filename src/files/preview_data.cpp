/*
 * Builds preview values and picks out their entries by kind. The counts are stored as given and
 * never recomputed from the entries, so the two may differ, for instance when a record states its
 * own totals.
 */
#include "files/preview_data.h"

namespace pelu {

PreviewData::PreviewData(QList<PreviewEntry> entries, int totalItemCount, int mediaCount, int fileCount,
                         int directoryCount)
    : entries_(std::move(entries)), totalItemCount_(totalItemCount), mediaCount_(mediaCount), fileCount_(fileCount),
      directoryCount_(directoryCount)
{
}

PreviewDataPtr PreviewData::make(QList<PreviewEntry> entries, int totalItemCount, int mediaCount, int fileCount,
                                 int directoryCount)
{
    // make_shared needs the public constructor; the const element type keeps holders from changing
    // data they share.
    return std::make_shared<const PreviewData>(std::move(entries), totalItemCount, mediaCount, fileCount,
                                               directoryCount);
}

QList<PreviewEntry> PreviewData::mediaEntries() const
{
    QList<PreviewEntry> out;
    for (const PreviewEntry& e : entries_) {
        // Images and videos count alike here, so the three filters together cover each entry
        // exactly once.
        if (e.isMedia())
            out.append(e);
    }
    return out;
}

QList<PreviewEntry> PreviewData::fileEntries() const
{
    QList<PreviewEntry> out;
    for (const PreviewEntry& e : entries_) {
        if (e.kind == PreviewEntryKind::file)
            out.append(e);
    }
    return out;
}

QList<PreviewEntry> PreviewData::directoryEntries() const
{
    QList<PreviewEntry> out;
    for (const PreviewEntry& e : entries_) {
        if (e.kind == PreviewEntryKind::directory)
            out.append(e);
    }
    return out;
}

PreviewDataPtr PreviewData::copyWith(QList<PreviewEntry> entries) const
{
    return make(std::move(entries), totalItemCount_, mediaCount_, fileCount_, directoryCount_);
}

} // namespace pelu
