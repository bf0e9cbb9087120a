// The covers of a transfer: which of an offer's covers the receiver keeps and where, what an
// ended offer takes with it, and the previews the host binds.
#include <gtest/gtest.h>

#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "case_name.h"
#include "core2host/entity/transfer_model.pb.h"
#include "test_files.h"
#include "transfer_covers.h"

using namespace pelu::core;
using namespace core2host_entity;
using pelu::test::readFile;
using pelu::test::writeFile;

namespace {

// The eight signature bytes carry an explicit length and the text after them is no picture, so
// these covers pass as PNG or JPEG by their first bytes alone; nothing here could be decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png bytes";
const std::string kJpeg = std::string("\xff\xd8\xff", 3) + "jpeg bytes";

ManifestItem fileItem(uint64_t fileId, std::string cover)
{
    ManifestItem item;
    item.kind = TRANSFER_ITEM_NODE_TYPE_FILE;
    item.fileId = fileId;
    item.cover = std::move(cover);
    return item;
}

// Members are built in the order they are declared, so home has to stay above covers: covers is
// set up from previews(), which reads home's path. On the way out the order turns round and the
// folder goes last.
class Covers : public ::testing::Test {
protected:
    QString previews() const { return QDir(home.path()).filePath("previews"); }
    // Hidden is needed to list dot files such as ".cover-a1b2c3"; without it a leftover would go
    // unseen and the check would still pass. Sorting by name makes the list comparable.
    QStringList kept() const { return QDir(previews()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir home;
    TransferCovers covers{previews()};
};

// Covers refused on the way do not use up the four places: 1 is kept, 2 is no known image, 3 is
// too large, 5 stands for the media item, the folder has no file, then 6 and 7 fill the places and
// 8 comes too late.
TEST_F(Covers, TheFirstImageCoversAreKeptAsPreviewsOfTheFilesTheyStandFor)
{
    Manifest m;
    for (uint64_t id = 1; id <= 8; ++id)
        m.files.push_back({id, QStringLiteral("f%1").arg(id), 1, 0, {}, {}});
    m.items.push_back(fileItem(1, kPng));
    m.items.push_back(fileItem(2, "GIF89a"));
    // Thirteen bytes over the bound behind a good JPEG start, so size is the one reason to refuse
    // it.
    m.items.push_back(fileItem(3, kJpeg + std::string(kMaxCoverBytes, 'x')));
    ManifestItem media;
    media.kind = TRANSFER_ITEM_NODE_TYPE_MEDIA;
    // The video comes first on purpose: taking the first resource would name the preview after
    // file 4 instead of 5.
    media.resources = {{4, TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO, {}},
                       {5, TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE, {}}};
    media.cover = kJpeg;
    m.items.push_back(media);
    ManifestItem folder;
    folder.kind = TRANSFER_ITEM_NODE_TYPE_DIRECTORY;
    folder.cover = kPng;
    m.items.push_back(folder);
    for (uint64_t id = 6; id <= 8; ++id)
        m.items.push_back(fileItem(id, kPng));

    // The stem takes only "ab9f" from "ab-Z9f". keep() changes the manifest it is given: it sets
    // previewPath on the files whose covers it wrote and empties the cover of each item, refused
    // ones included.
    covers.keep(m, TransferCovers::offerStem(12, QStringLiteral("ab-Z9f")));

    // The media item's cover stands for its primary resource; past four covers none is kept.
    EXPECT_EQ(kept(),
              (QStringList{"offer-12ab9f_1.png", "offer-12ab9f_5.jpg", "offer-12ab9f_6.png", "offer-12ab9f_7.png"}));
    EXPECT_EQ(m.file(1)->previewPath, QDir(previews()).filePath("offer-12ab9f_1.png"));
    EXPECT_EQ(readFile(m.file(5)->previewPath), QByteArray::fromStdString(kJpeg));
    for (uint64_t id : {2, 3, 4, 8})
        EXPECT_TRUE(m.file(id)->previewPath.isEmpty()) << id;
    for (const ManifestItem& item : m.items)
        EXPECT_TRUE(item.cover.empty());

    // drop() needs no TransferCovers object: it works from the manifest alone and reports whether
    // it had anything to remove.
    EXPECT_TRUE(TransferCovers::drop(m));
    EXPECT_TRUE(kept().isEmpty());
    EXPECT_FALSE(TransferCovers::drop(Manifest{}));
}

TEST_F(Covers, AStartRemovesOnlyCoversACrashLeftHalfWritten)
{
    writeFile(QDir(previews()).filePath(".cover-a1b2c3"), "half");
    writeFile(QDir(previews()).filePath("offer-1_1.png"), "whole");
    covers.removeHalfWritten();
    EXPECT_EQ(kept(), QStringList{"offer-1_1.png"});
    EXPECT_TRUE(covers.holds(QDir(previews()).filePath("offer-1_1.png")));
    EXPECT_FALSE(covers.holds(QDir(home.path()).filePath("elsewhere.png")));
}

TEST(CoverSuffix, NamesPngAndJpegWithinTheBoundOnly)
{
    EXPECT_EQ(coverSuffix(kPng), "png");
    EXPECT_EQ(coverSuffix(kJpeg), "jpg");
    // kPng is part of the length, so this is exactly kMaxCoverBytes and still taken; one byte more
    // gives the empty suffix, the same answer as for an unknown type.
    EXPECT_EQ(coverSuffix(kPng + std::string(kMaxCoverBytes - kPng.size(), 'x')), "png");
    EXPECT_EQ(coverSuffix(kPng + std::string(kMaxCoverBytes - kPng.size() + 1, 'x')), "");
    EXPECT_EQ(coverSuffix("GIF89a"), "");
    EXPECT_EQ(coverSuffix(""), "");
}

struct PreviewCase {
    const char* name;
    const char* source; // below the test's folder; "" for none
    qint64 size;        // of the file made there, -1 for a folder, -2 for nothing
    // Empty when the preview is accepted; %1 stands for the full source path.
    const char* refusal;
};

class BoundPreview : public Covers, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(BoundPreview, IsARegularReadableFileWithinTheBound)
{
    const PreviewCase& c = GetParam();
    QString source = QString::fromUtf8(c.source);
    // An empty source must stay empty: joined to the folder it would name the folder itself, and
    // the "none" case would test something else.
    if (!source.isEmpty()) {
        source = QDir(home.path()).filePath(source);
        if (c.size == -1) {
            ASSERT_TRUE(QDir().mkpath(source));
        } else if (c.size >= 0) {
            // Opening for writing creates the file and resize() sets its length, so the cases at
            // the bound need not write their bytes. A size of -2 reaches neither branch.
            ASSERT_TRUE(QFile(source).open(QIODevice::WriteOnly) && QFile::resize(source, c.size));
        }
    }
    EXPECT_EQ(TransferCovers::refusal(source), QString::fromUtf8(c.refusal).arg(source));
}

INSTANTIATE_TEST_SUITE_P(, BoundPreview,
                         ::testing::Values(PreviewCase{"readable", "p.png", 10, ""},
                                           PreviewCase{"at_the_bound", "p.png", kMaxPreviewBytes, ""},
                                           PreviewCase{"too_large", "p.png", kMaxPreviewBytes + 1,
                                                       "preview larger than 33554432 bytes"},
                                           PreviewCase{"missing", "p.png", -2, "preview is not a readable file: %1"},
                                           PreviewCase{"a_folder", "p", -1, "preview is not a readable file: %1"},
                                           PreviewCase{"none", "", -2, "preview is not a readable file: %1"}),
                         pelu::test::CaseName());

TEST_F(Covers, ABoundPreviewIsCopiedUnderTheTransfersNameOverAnEarlierOne)
{
    // The upper-case suffix comes out as "png", and the rest of the name comes from the two
    // numbers, not from the source.
    const QString source = QDir(home.path()).filePath("Shot.PNG");
    writeFile(source, "first");
    EXPECT_EQ(covers.copyPreview(source, 3, 4), QDir(previews()).filePath("3_4.png"));
    // QFile::copy will not overwrite an existing file, so the earlier copy has to be replaced
    // explicitly for "second" to arrive.
    writeFile(source, "second");
    EXPECT_EQ(readFile(covers.copyPreview(source, 3, 4)), "second");

    // A suffix that is not taken over becomes "img"; a source that is gone gives an empty path.
    const QString odd = QDir(home.path()).filePath("shot.tiff");
    writeFile(odd, "tiff");
    EXPECT_EQ(covers.copyPreview(odd, 3, 5), QDir(previews()).filePath("3_5.img"));
    EXPECT_EQ(covers.copyPreview(QDir(home.path()).filePath("gone.png"), 3, 6), QString());
}

} // namespace
