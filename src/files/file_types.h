#pragma once

#include <optional>

#include <QRgb>
#include <QString>

namespace pelu {

// The visual class of a file name.
enum class FileVisualType {
    image,
    video,
    audio,
    word,
    excel,
    csv,
    powerpoint,
    pdf,
    markdown,
    mindMap,
    ebook,
    design,
    font,
    database,
    executable,
    document,
    archive,
    code,
    text,
    generic,
};
inline constexpr int kFileVisualTypeCount = int(FileVisualType::generic) + 1;

// "FileVisualType.image" and so on.
QString fileVisualTypeText(FileVisualType type);

// The coarse kind of a row.
enum class TransferFileVisualKind { directory, image, video, file };
QString transferFileVisualKindText(TransferFileVisualKind kind);

// A stroke icon of the icon set (assets/icons/<name>.svg) at a size, in its own colour or,
// without one, in the ambient icon colour.
struct FileIcon {
    QString name;
    int size = 24;
    std::optional<QRgb> color;
    bool operator==(const FileIcon&) const = default;
};

// Names of the file-type icons.
namespace FileIcons {
inline const QString image = QStringLiteral("file-type-image");
inline const QString video = QStringLiteral("file-type-video");
inline const QString audio = QStringLiteral("file-type-audio");
inline const QString word = QStringLiteral("file-type-word");
inline const QString excel = QStringLiteral("file-type-excel");
inline const QString powerpoint = QStringLiteral("file-type-powerpoint");
inline const QString pdf = QStringLiteral("file-type-pdf");
inline const QString markdown = QStringLiteral("file-type-markdown");
inline const QString mindMap = QStringLiteral("file-type-mind-map");
inline const QString ebook = QStringLiteral("file-type-ebook");
inline const QString design = QStringLiteral("file-type-design");
inline const QString font = QStringLiteral("file-type-font");
inline const QString database = QStringLiteral("file-type-database");
inline const QString executable = QStringLiteral("file-type-executable");
inline const QString document = QStringLiteral("file-type-document");
inline const QString spreadsheet = QStringLiteral("file-type-spreadsheet");
inline const QString presentation = QStringLiteral("file-type-presentation");
inline const QString archive = QStringLiteral("file-type-archive");
inline const QString code = QStringLiteral("file-type-code");
inline const QString text = QStringLiteral("file-type-text");
inline const QString generic = QStringLiteral("file-type-generic");
inline const QString folder = QStringLiteral("file-type-folder");
} // namespace FileIcons

// Type, icon and media tests of a path or file name; pure string work (the path need not
// exist). Both "/" and "\" separate segments.
class FileTypeToIcon {
public:
    static FileVisualType getVisualType(const QString& path);
    // The icon name of the extension's icon.
    static QString getIcon(const QString& path);
    static bool isImage(const QString& path);
    static bool isVideo(const QString& path);
    // The lower-cased text after the last "." of the last segment, or "".
    static QString _getFileExtension(const QString& path);

    static bool _isImageExtension(const QString& ext);
    static bool _isVideoExtension(const QString& ext);
};

class TransferFileVisualHelper {
public:
    // Sizes callers ask for.
    static constexpr int kRowIconSize = 22;
    static constexpr int kTileIconSize = 26;

    static FileIcon resolveIcon(const QString& path, int size, bool isDirectory = false);
    static TransferFileVisualKind resolveKind(const QString& path, bool isDirectory = false);
    static QRgb _fileTypeColor(FileVisualType type);
};

} // namespace pelu
