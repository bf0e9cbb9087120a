// Kinds, names and size texts of selected paths; path candidates of pasted text.
#include "transfer/transfer_file_ops.h"

#include "test_files.h"
#include "transfer_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using testing::await;

// The unit is chosen before rounding, and so is the number of decimals. 10239 bytes are 9.999 kB,
// still below ten, so they print as "10.0 kB", while 10240 prints as "10 kB". 1048575 bytes stay
// in kilobytes and round up to "1024 kB". Megabytes and gigabytes keep their decimal above ten
// too, and gigabytes are the largest unit here: 5 * 1024 GB prints as "5120.0 GB".
TEST(TransferFileOps, FormatsBytesWithKilobytesWithoutDecimalFromTen)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 kB"},
        {1536, "1.5 kB"},
        {10239, "10.0 kB"},
        {10240, "10 kB"},
        {1048575, "1024 kB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5ull * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(TransferFileOpsService::_formatBytes(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(TransferFileOps, ResolvesKindsNamesAndSizesWithoutFollowingLinksInsideFolders)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    test::writeFile(root + "/album/a.bin", QByteArray(2048, 'a'));
    test::writeFile(root + "/album/sub/b.bin", QByteArray(1024, 'b'));
    // One megabyte, far more than the album holds, so that a followed link.bin would change the
    // album's "3.0 kB".
    test::writeFile(root + "/big.bin", QByteArray(1 << 20, 'c'));
    test::writeFile(root + "/photo.JPG", QByteArray(10, 'p'));
    test::writeFile(root + "/clip.mp4", QByteArray(3, 'v'));
    QDir().mkpath(root + "/empty");
    ASSERT_TRUE(QFile::link(root + "/big.bin", root + "/album/link.bin"));
    ASSERT_TRUE(QFile::link(root + "/album", root + "/album-link"));

    struct Case {
        QString path;
        TransferSelectedItemKind kind;
        QString name;
        QString size;
    };
    const Case cases[] = {
        {root + "/album", TransferSelectedItemKind::directory, "album", "3.0 kB"},
        {root + "/album-link", TransferSelectedItemKind::directory, "album-link", "3.0 kB"},
        {root + "/empty", TransferSelectedItemKind::directory, "empty", "0 B"},
        {root + "/photo.JPG", TransferSelectedItemKind::image, "photo.JPG", "10 B"},
        {root + "/clip.mp4", TransferSelectedItemKind::video, "clip.mp4", "3 B"},
        {root + "/gone.png", TransferSelectedItemKind::image, "gone.png", "--"},
        {root + "/gone", TransferSelectedItemKind::file, "gone", "--"},
    };
    for (const Case& c : cases) {
        const TransferResolvedPath resolved = await(TransferFileOpsService::instance().resolvePath(c.path));
        // The path comes back as it was given; a link is not replaced by its target.
        EXPECT_EQ(resolved.path, c.path);
        EXPECT_EQ(resolved.kind, c.kind) << c.path.toStdString();
        EXPECT_EQ(resolved.displayName, c.name);
        EXPECT_EQ(resolved.sizeText, c.size) << c.path.toStdString();
    }
}

// Both kinds of separator count, and trailing ones are skipped. A path of separators alone has no
// segment left, so "/" is its own name.
TEST(TransferFileOps, DisplayNameIsTheLastNonEmptySegment)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\me\\Photos\\", "Photos"},
        {"/home/me/a.txt", "a.txt"},
        {"/home/me/dir/", "dir"},
        {"/", "/"},
        {"plain", "plain"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(TransferFileOpsService::_resolveDisplayName(path), QString::fromUtf8(name)) << path;
}

// Each line is judged alone: surrounding blanks and quotes go, percent escapes are decoded in file
// URIs, and prose or relative paths are dropped. A path found twice is kept once, in first-seen
// order, quoted or not. URIs with a foreign host, a query or a fragment give nothing.
TEST(TransferFileOps, FindsAbsolutePathsAndLocalFileUrisInPastedText)
{
    struct Case {
        QString text;
        QStringList candidates;
    };
    const Case cases[] = {
        {"\"C:\\Users\\me\\a.txt\"\r\nfile:///tmp/b%20c.txt\nplease send these",
         {"C:\\Users\\me\\a.txt", "/tmp/b c.txt"}},
        {"'", {}},
        {"notes.txt\n./rel/path", {}},
        {"  '/srv/x'  \n/srv/x\n\n/srv/y", {"/srv/x", "/srv/y"}},
        {"file://localhost/etc/hosts", {"/etc/hosts"}},
        // Blanks written raw, as some tools do, next to escaped ones.
        {"file:///tmp/a b.txt\nfile:///tmp/two  blanks%20here", {"/tmp/a b.txt", "/tmp/two  blanks here"}},
        {"file://otherhost/etc/hosts\nfile:///a?b=1\nfile:///a#top", {}},
        {"d:/data", {"d:/data"}},
        {"/tmp/\u00e9t\u00e9 \u65e5\u672c", {"/tmp/\u00e9t\u00e9 \u65e5\u672c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferFileOpsService::extractPathCandidates(c.text), c.candidates) << c.text.toStdString();
}

// Candidates are trimmed before the check and come back trimmed, in their order. Folders count as
// existing. A dangling link does not, because existence is asked of its target.
TEST(TransferFileOps, KeepsTheCandidatesThatExist)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    test::writeFile(root + "/f.txt", "x");
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/dangling"));
    const QStringList existing = await(TransferFileOpsService::instance().filterExistingPaths(
        {" " + root + "/f.txt ", "", root + "/missing", root, root + "/dangling"}));
    EXPECT_EQ(existing, (QStringList{root + "/f.txt", root}));
}

TEST(TransferFileOps, RevealWithAnEmptyPathAsksNobody)
{
    EXPECT_EQ(await(TransferFileOpsService::instance().revealPath(QString())), RevealPathResult::emptyPath);
}

} // namespace
} // namespace pelu
