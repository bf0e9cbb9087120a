/*
 * Puts preview images into one folder and removes them again. Covers carried by an offer are
 * checked by size and first bytes, written to files and noted by path on the manifest, which is
 * where drop() finds them. A host's preview is copied instead; copyPreview() does not judge its
 * source, so refusal() has to be asked first.
 */
#include "transfer_covers.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "file_placement.h"
#include "transfer_manifest.h"

namespace pelu::core {
namespace {

const char kCoverTempPrefix[] = ".cover-";

} // namespace

QString coverSuffix(const std::string& cover)
{
    if (cover.size() > kMaxCoverBytes)
        return {};
    // rfind() from position 0 can match only at the start, which makes it a prefix test. An empty
    // cover matches neither signature.
    if (cover.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        return QStringLiteral("png");
    if (cover.rfind("\xff\xd8\xff", 0) == 0)
        return QStringLiteral("jpg");
    return {};
}

void TransferCovers::removeHalfWritten() const
{
    const QDir previews(folder_);
    // The temporary names begin with a dot, so on Unix they are listed only with QDir::Hidden.
    for (const QString& name : previews.entryList({QLatin1String(kCoverTempPrefix) + QLatin1Char('*')},
                                                  QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(previews.filePath(name));
}

QString TransferCovers::offerStem(uint64_t wireId, const QString& peerId)
{
    QString stem = QStringLiteral("offer-%1").arg(wireId);
    // Other characters are dropped, so a separator in the peer id cannot reach the file name. Wire
    // id 7 and peer "ab:1F" give "offer-7-ab1".
    for (const QChar c : peerId)
        if (c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            stem += c;
    return stem;
}

void TransferCovers::keep(Manifest& manifest, const QString& stem) const
{
    bool folderMade = false;
    int kept = 0;
    for (ManifestItem& item : manifest.items) {
        // Taken out before any check, so skipped items lose their bytes too.
        const std::string cover = std::exchange(item.cover, {});
        const QString suffix = coverSuffix(cover);
        ManifestFile* target = manifest.file(coverFileId(item));
        if (suffix.isEmpty() || !target || kept >= kMaxCoversPerOffer)
            continue;
        // Counted before the write, so a cover that cannot be written still uses one of the four
        // places.
        ++kept;
        const QString path =
            QDir(folder_).filePath(QStringLiteral("%1_%2.%3").arg(stem).arg(target->fileId).arg(suffix));
        folderMade = folderMade || QDir().mkpath(folder_);
        if (file_placement::writeNewFile(path, cover, QLatin1String(kCoverTempPrefix)))
            target->previewPath = path;
    }
}

bool TransferCovers::drop(const Manifest& manifest)
{
    bool any = false;
    for (const ManifestFile& f : manifest.files) {
        if (!f.previewPath.isEmpty()) {
            QFile::remove(f.previewPath);
            any = true;
        }
    }
    return any;
}

QString TransferCovers::refusal(const QString& source)
{
    const QFileInfo info(source);
    if (source.isEmpty() || !QDir::isAbsolutePath(source) || !info.isFile() || !info.isReadable())
        return QStringLiteral("preview is not a readable file: %1").arg(source);
    if (info.size() > kMaxPreviewBytes)
        return QStringLiteral("preview larger than %1 bytes").arg(kMaxPreviewBytes);
    return {};
}

QString TransferCovers::copyPreview(const QString& source, uint64_t transferId, uint64_t fileId) const
{
    static const QSet<QString> kKnown = {QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                         QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp")};
    const QString suffix = QFileInfo(source).suffix().toLower();
    // Transfer 12, file 3 and "Photo.JPG" give "12_3.jpg"; a suffix outside the known set becomes
    // "img".
    const QString target = QDir(folder_).filePath(QStringLiteral("%1_%2.%3")
                                                      .arg(transferId)
                                                      .arg(fileId)
                                                      .arg(kKnown.contains(suffix) ? suffix : QStringLiteral("img")));
    QDir().mkpath(folder_);
    // QFile::copy() does not overwrite, so an earlier copy of the same name has to go first.
    QFile::remove(target);
    return QFile::copy(source, target) ? target : QString();
}

} // namespace pelu::core
