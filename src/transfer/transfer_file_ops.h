#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>

namespace pelu {

enum class TransferSelectedItemKind { directory, image, video, file };

struct TransferResolvedPath {
    QString path;
    TransferSelectedItemKind kind = TransferSelectedItemKind::file;
    QString displayName;
    QString sizeText;
};

enum class RevealPathResult { success, emptyPath, missingPath, failed };

// The file-system side of the selection: kinds, names and sizes of selected paths, paths in
// pasted text, and reveal in the file manager. Stateless.
class TransferFileOpsService {
public:
    static const TransferFileOpsService& instance();
    virtual ~TransferFileOpsService() = default;

    // Never fails: unreadable sizes are "--". Runs its file-system work on a worker thread.
    virtual QCoro::Task<TransferResolvedPath> resolvePath(QString path) const;
    // Candidate paths of pasted text, in order, without repeats.
    static QStringList extractPathCandidates(const QString& text);
    // The trimmed candidates that exist (any entry type, links followed), in order.
    QCoro::Task<QStringList> filterExistingPaths(QStringList candidates) const;
    QCoro::Task<RevealPathResult> revealPath(QString path) const;

    static TransferSelectedItemKind _resolveItemKind(const QString& path, bool isDirectory);
    static QString _resolveDisplayName(const QString& path);
    static QString _resolveFileSizeText(const QString& path);
    // Sum of the lengths of the files below `path`, links not followed; none on any error.
    static std::optional<uint64_t> _directorySize(const QString& path);
    static QString _resolveDirectorySizeText(const QString& path);
    // 1 kB = 1,024 bytes: "n B", "x.y kB" below 10 kB, "n kB" below 1 MB, then "x.y MB", "x.y GB".
    static QString _formatBytes(uint64_t bytes);
    // A file URI as a local path; empty when it cannot be converted.
    static QString _fileUriToLocalPath(const QString& uri);
};

} // namespace pelu
