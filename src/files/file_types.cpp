/*
 * Classifies a path by its extension alone and derives its visual type, icon, colour and coarse
 * kind. _getFileExtension supplies the extension in lower case, and rows() is searched from the
 * top, so the first matching row decides. Type and icon come from separate searches, because the
 * one for the icon passes over rows that have none. TransferFileVisualHelper combines the two
 * results and handles folders, which the caller has to flag since the disk is not consulted.
 */
#include "files/file_types.h"

#include <array>
#include <initializer_list>

namespace pelu {

namespace {

using Set = std::initializer_list<const char*>;

// Exact, case-sensitive comparison: `ext` must already be lower case and without its dot, so "JPG"
// or ".jpg" matches nothing.
bool in(const QString& ext, Set set)
{
    for (const char* e : set) {
        if (ext == QLatin1String(e))
            return true;
    }
    return false;
}

const Set kImage{"jpg", "jpeg", "png", "gif", "webp", "bmp", "svg", "heic", "heif", "avif"};
const Set kVideo{"mp4", "mov", "avi", "mkv", "wmv", "flv", "webm", "m4v", "3gp"};
const Set kAudio{"mp3", "wav", "aac", "flac", "m4a", "ogg", "wma", "aiff", "opus"};
const Set kWord{"doc", "docx"};
const Set kExcel{"xls", "xlsx"};
const Set kCsv{"csv", "tsv"};
const Set kPowerpoint{"ppt", "pptx"};
const Set kPdf{"pdf"};
const Set kMarkdown{"md", "markdown"};
const Set kMindMap{"xmind", "mmap"};
const Set kEbook{"epub", "mobi", "azw3", "azw", "fb2"};
const Set kDesign{"psd", "ai", "fig", "sketch", "xd", "cdr"};
const Set kFont{"ttf", "otf", "woff", "woff2", "eot"};
const Set kDatabase{"db", "sqlite", "sqlite3", "mdb", "accdb"};
const Set kExecutable{"exe", "msi", "apk", "ipa", "deb", "rpm", "pkg", "msix", "appimage"};
const Set kDocument{"odt", "rtf", "pages"};
// csv is listed here for its icon only: getVisualType meets the kCsv row first, so a csv file does
// not get the type excel.
const Set kSpreadsheet{"ods", "csv", "numbers"};
const Set kPresentation{"odp", "key"};
const Set kArchive{"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "dmg", "iso"};
const Set kCode{"js",    "ts",  "jsx",   "tsx", "py",  "java", "cpp", "c",    "h",    "hpp",  "go",   "rs",
                "swift", "kt",  "scala", "rb",  "php", "html", "css", "scss", "sass", "less", "json", "xml",
                "yaml",  "yml", "toml",  "sql", "sh",  "bash", "zsh", "ps1",  "vue",  "dart"};
const Set kText{"txt", "log", "ini", "cfg", "conf"};

// Type and icon are chosen independently: "ods" has the type excel, and with it that type's
// colour, but the spreadsheet icon.
struct Row {
    const Set* set;
    FileVisualType type;
    const QString* icon; // null: the row takes no part in the icon choice
};

// The sets in the order they are tested; csv decides the type only.
const std::array<Row, 21>& rows()
{
    // The array size must equal the number of rows: a larger one would leave rows with a null set,
    // which the searches dereference. The table stores addresses, so building it does not read the
    // sets or the icon strings.
    static const std::array<Row, 21> table{{
        {&kImage, FileVisualType::image, &FileIcons::image},
        {&kVideo, FileVisualType::video, &FileIcons::video},
        {&kAudio, FileVisualType::audio, &FileIcons::audio},
        {&kWord, FileVisualType::word, &FileIcons::word},
        {&kExcel, FileVisualType::excel, &FileIcons::excel},
        {&kCsv, FileVisualType::csv, nullptr},
        {&kPowerpoint, FileVisualType::powerpoint, &FileIcons::powerpoint},
        {&kPdf, FileVisualType::pdf, &FileIcons::pdf},
        {&kMarkdown, FileVisualType::markdown, &FileIcons::markdown},
        {&kMindMap, FileVisualType::mindMap, &FileIcons::mindMap},
        {&kEbook, FileVisualType::ebook, &FileIcons::ebook},
        {&kDesign, FileVisualType::design, &FileIcons::design},
        {&kFont, FileVisualType::font, &FileIcons::font},
        {&kDatabase, FileVisualType::database, &FileIcons::database},
        {&kExecutable, FileVisualType::executable, &FileIcons::executable},
        {&kDocument, FileVisualType::document, &FileIcons::document},
        {&kSpreadsheet, FileVisualType::excel, &FileIcons::spreadsheet},
        {&kPresentation, FileVisualType::powerpoint, &FileIcons::presentation},
        {&kArchive, FileVisualType::archive, &FileIcons::archive},
        {&kCode, FileVisualType::code, &FileIcons::code},
        {&kText, FileVisualType::text, &FileIcons::text},
    }};
    return table;
}

} // namespace

QString fileVisualTypeText(FileVisualType type)
{
    // Indexed by the enumerator's value, so the names must keep the order of FileVisualType, from
    // image at 0 to generic at 19. An enumerator added without its name here would shift the texts
    // or run past the end.
    static const char* const names[] = {"image",      "video",    "audio",   "word",  "excel",  "csv",    "powerpoint",
                                        "pdf",        "markdown", "mindMap", "ebook", "design", "font",   "database",
                                        "executable", "document", "archive", "code",  "text",   "generic"};
    return QStringLiteral("FileVisualType.") + QLatin1String(names[int(type)]);
}

QString transferFileVisualKindText(TransferFileVisualKind kind)
{
    // Also indexed by value, in the order of TransferFileVisualKind.
    static const char* const names[] = {"directory", "image", "video", "file"};
    return QStringLiteral("TransferFileVisualKind.") + QLatin1String(names[int(kind)]);
}

QString FileTypeToIcon::_getFileExtension(const QString& path)
{
    // A separator that is absent gives -1, so a bare file name has sep + 1 == 0 and is taken
    // whole. Cutting off the folders first keeps their dots out: "a.b/readme" has no extension.
    const qsizetype sep = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QStringView segment = QStringView(path).mid(sep + 1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    // A leading dot counts here, unlike in splitDisplayName: ".png" gives "png". "a.tar.gz" gives
    // "gz", and "name." gives an empty string.
    return segment.mid(dot + 1).toString().toLower();
}

bool FileTypeToIcon::_isImageExtension(const QString& ext)
{
    return in(ext, kImage);
}
bool FileTypeToIcon::_isVideoExtension(const QString& ext)
{
    return in(ext, kVideo);
}

FileVisualType FileTypeToIcon::getVisualType(const QString& path)
{
    const QString ext = _getFileExtension(path);
    for (const Row& row : rows()) {
        if (in(ext, *row.set))
            return row.type;
    }
    return FileVisualType::generic;
}

QString FileTypeToIcon::getIcon(const QString& path)
{
    const QString ext = _getFileExtension(path);
    for (const Row& row : rows()) {
        // For "data.csv" the kCsv row matches but has no icon, so the search goes on to
        // kSpreadsheet and returns the spreadsheet icon.
        if (row.icon && in(ext, *row.set))
            return *row.icon;
    }
    return FileIcons::generic;
}

bool FileTypeToIcon::isImage(const QString& path)
{
    return _isImageExtension(_getFileExtension(path));
}
bool FileTypeToIcon::isVideo(const QString& path)
{
    return _isVideoExtension(_getFileExtension(path));
}

FileIcon TransferFileVisualHelper::resolveIcon(const QString& path, int size, bool isDirectory)
{
    if (isDirectory)
        return FileIcon{FileIcons::folder, size, std::nullopt};
    // A file's icon has a colour even when its type is generic, so an absent colour marks a folder
    // here.
    return FileIcon{FileTypeToIcon::getIcon(path), size, _fileTypeColor(FileTypeToIcon::getVisualType(path))};
}

TransferFileVisualKind TransferFileVisualHelper::resolveKind(const QString& path, bool isDirectory)
{
    // Tested before the extension, so that a folder called "trip.jpg" is not taken for an image.
    if (isDirectory)
        return TransferFileVisualKind::directory;
    if (FileTypeToIcon::isImage(path))
        return TransferFileVisualKind::image;
    if (FileTypeToIcon::isVideo(path))
        return TransferFileVisualKind::video;
    return TransferFileVisualKind::file;
}

// Colours are 0xAARRGGBB, all with alpha FF and so opaque.
QRgb TransferFileVisualHelper::_fileTypeColor(FileVisualType type)
{
    switch (type) {
    case FileVisualType::word: return 0xFF2B579A;
    case FileVisualType::excel:
    case FileVisualType::csv: return 0xFF217346;
    case FileVisualType::powerpoint: return 0xFFD24726;
    case FileVisualType::pdf: return 0xFFE53935;
    case FileVisualType::image: return 0xFF7E57C2;
    case FileVisualType::video: return 0xFF5C6BC0;
    case FileVisualType::audio: return 0xFFAB47BC;
    case FileVisualType::archive: return 0xFFF9A825;
    case FileVisualType::ebook: return 0xFF8D6E63;
    case FileVisualType::database: return 0xFF00897B;
    case FileVisualType::executable: return 0xFF607D8B;
    case FileVisualType::design: return 0xFFEC407A;
    case FileVisualType::code:
    case FileVisualType::markdown: return 0xFF546E7A;
    // Reached by mindMap, font, document, text and generic, and by a new type until it gets a case
    // of its own.
    default: return 0xFF6D7378;
    }
}

} // namespace pelu
