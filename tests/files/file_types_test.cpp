/*
 * Checks how a file name alone decides the extension, visual type, icon and colour shown for it;
 * no file is opened or created. A table of paths feeds one parameterised test, which sends each
 * path through FileTypeToIcon and then through TransferFileVisualHelper, so the two must agree on
 * the icon. A separate test covers the image and video checks, the coarser transfer kinds, the
 * folder flag and the text form of the enums.
 */
#include <gtest/gtest.h>

#include "files/file_types.h"

using namespace pelu;

namespace {

// One row of the table. `ext` is the expected extension in lower case without its dot, empty when
// the path has none, and `color` is ARGB with full opacity.
struct TypeCase {
    const char* path;
    const char* ext;
    FileVisualType type;
    QString icon;
    QRgb color;
};

class FileTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FileTypeTest, ExtensionTypeIconAndColour)
{
    const TypeCase& c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    EXPECT_EQ(FileTypeToIcon::_getFileExtension(path), QString::fromUtf8(c.ext));
    // The streamed text names the type that was actually returned, which makes a failing row
    // readable.
    EXPECT_EQ(FileTypeToIcon::getVisualType(path), c.type)
        << fileVisualTypeText(FileTypeToIcon::getVisualType(path)).toStdString();
    EXPECT_EQ(FileTypeToIcon::getIcon(path), c.icon);
    // The size is only passed through: 22 goes in and must come back in the FileIcon, next to the
    // icon and colour of the row.
    const FileIcon icon = TransferFileVisualHelper::resolveIcon(path, 22);
    EXPECT_EQ(icon, (FileIcon{c.icon, 22, c.color}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileTypeTest,
    ::testing::Values(TypeCase{"C:\\Users\\a\\Photo.JPG", "jpg", FileVisualType::image, FileIcons::image, 0xFF7E57C2},
                      TypeCase{"clip.MOV", "mov", FileVisualType::video, FileIcons::video, 0xFF5C6BC0},
                      TypeCase{"song.opus", "opus", FileVisualType::audio, FileIcons::audio, 0xFFAB47BC},
                      TypeCase{"a/b.docx", "docx", FileVisualType::word, FileIcons::word, 0xFF2B579A},
                      TypeCase{"sheet.xlsx", "xlsx", FileVisualType::excel, FileIcons::excel, 0xFF217346},
                      // csv: type csv, icon of the spreadsheet set; tsv: type csv, plain page.
                      TypeCase{"data.csv", "csv", FileVisualType::csv, FileIcons::spreadsheet, 0xFF217346},
                      TypeCase{"data.tsv", "tsv", FileVisualType::csv, FileIcons::generic, 0xFF217346},
                      TypeCase{"budget.ods", "ods", FileVisualType::excel, FileIcons::spreadsheet, 0xFF217346},
                      TypeCase{"talk.key", "key", FileVisualType::powerpoint, FileIcons::presentation, 0xFFD24726},
                      TypeCase{"deck.pptx", "pptx", FileVisualType::powerpoint, FileIcons::powerpoint, 0xFFD24726},
                      TypeCase{"Report.Final.PDF", "pdf", FileVisualType::pdf, FileIcons::pdf, 0xFFE53935},
                      TypeCase{"readme.md", "md", FileVisualType::markdown, FileIcons::markdown, 0xFF546E7A},
                      TypeCase{"mind.xmind", "xmind", FileVisualType::mindMap, FileIcons::mindMap, 0xFF6D7378},
                      TypeCase{"book.azw3", "azw3", FileVisualType::ebook, FileIcons::ebook, 0xFF8D6E63},
                      TypeCase{"art.psd", "psd", FileVisualType::design, FileIcons::design, 0xFFEC407A},
                      TypeCase{"f.woff2", "woff2", FileVisualType::font, FileIcons::font, 0xFF6D7378},
                      TypeCase{"x.sqlite3", "sqlite3", FileVisualType::database, FileIcons::database, 0xFF00897B},
                      TypeCase{"Tool.AppImage", "appimage", FileVisualType::executable, FileIcons::executable,
                               0xFF607D8B},
                      TypeCase{"letter.rtf", "rtf", FileVisualType::document, FileIcons::document, 0xFF6D7378},
                      TypeCase{"archive.tar.gz", "gz", FileVisualType::archive, FileIcons::archive, 0xFFF9A825},
                      TypeCase{"main.ps1", "ps1", FileVisualType::code, FileIcons::code, 0xFF546E7A},
                      TypeCase{"app.log", "log", FileVisualType::text, FileIcons::text, 0xFF6D7378},
                      TypeCase{".gitignore", "gitignore", FileVisualType::generic, FileIcons::generic, 0xFF6D7378},
                      TypeCase{"Makefile", "", FileVisualType::generic, FileIcons::generic, 0xFF6D7378},
                      TypeCase{"notes.", "", FileVisualType::generic, FileIcons::generic, 0xFF6D7378},
                      TypeCase{"photos.jpg/", "", FileVisualType::generic, FileIcons::generic, 0xFF6D7378},
                      // Only the last segment counts, whichever separator splits it.
                      TypeCase{"C:\\dir.d\\file", "", FileVisualType::generic, FileIcons::generic, 0xFF6D7378},
                      TypeCase{"/home/a.b/c", "", FileVisualType::generic, FileIcons::generic, 0xFF6D7378}));

TEST(FileTypeMediaTest, MediaTestsAndKinds)
{
    EXPECT_TRUE(FileTypeToIcon::isImage(QStringLiteral("C:\\Users\\a\\Photo.JPG")));
    EXPECT_FALSE(FileTypeToIcon::isVideo(QStringLiteral("C:\\Users\\a\\Photo.JPG")));
    EXPECT_TRUE(FileTypeToIcon::isVideo(QStringLiteral("clip.MOV")));
    // Transfer kinds are coarser than visual types: images and videos keep a kind of their own,
    // while a text file is simply `file`.
    EXPECT_EQ(TransferFileVisualHelper::resolveKind(QStringLiteral("clip.MOV")), TransferFileVisualKind::video);
    EXPECT_EQ(TransferFileVisualHelper::resolveKind(QStringLiteral("a.heic")), TransferFileVisualKind::image);
    EXPECT_EQ(TransferFileVisualHelper::resolveKind(QStringLiteral("a.txt")), TransferFileVisualKind::file);
    // A folder named like a photo is a folder: open-folder icon without a colour of its own.
    EXPECT_EQ(TransferFileVisualHelper::resolveKind(QStringLiteral("photos.jpg"), true),
              TransferFileVisualKind::directory);
    // The folder flag wins over the .jpg ending. The missing colour is expected as nullopt, which
    // differs from the grey that generic files get.
    EXPECT_EQ(TransferFileVisualHelper::resolveIcon(QStringLiteral("photos.jpg"), 26, true),
              (FileIcon{FileIcons::folder, 26, std::nullopt}));
    EXPECT_EQ(fileVisualTypeText(FileVisualType::mindMap), QStringLiteral("FileVisualType.mindMap"));
    EXPECT_EQ(transferFileVisualKindText(TransferFileVisualKind::file), QStringLiteral("TransferFileVisualKind.file"));
}

} // namespace
