// Transfer manifests and the safety of received names, without a network.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "case_name.h"
#include "test_files.h"
#include "transfer_manifest.h"

using namespace pelu::core;
using namespace core2host_entity;

namespace {

using pelu::test::writeFile;

// The item type and the member holding the path are set separately and have to agree. The refusal
// cases further down start from this item and break that agreement.
WaitSendItem fileItem(const QString& path)
{
    WaitSendItem item;
    item.set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
    item.mutable_file()->set_absolutefilepath(path.toStdString());
    return item;
}

WaitSendItem dirItem(const QString& path)
{
    WaitSendItem item;
    item.set_itemtype(WAIT_SEND_ITEM_TYPE_DIRECTORY);
    item.mutable_directory()->set_absolutedirectorypath(path.toStdString());
    return item;
}

// The display name differs from the file name on purpose, so a test can tell which of the two ends
// up in the manifest.
WaitSendItem mediaItem(const QString& path, TransferMediaResourceRole role = TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE)
{
    WaitSendItem item;
    item.set_itemtype(WAIT_SEND_ITEM_TYPE_MEDIA);
    auto* m = item.mutable_media();
    m->set_mediakind(TRANSFER_MEDIA_KIND_IMAGE);
    m->set_displayname("Holiday");
    auto* r = m->add_resources();
    r->set_absolutefilepath(path.toStdString());
    r->set_role(role);
    r->set_mimetype("image/jpeg");
    return item;
}

// The elements of an initializer_list are const, so each item is copied into a message that the
// repeated field owns.
google::protobuf::RepeatedPtrField<WaitSendItem> items(std::initializer_list<WaitSendItem> list)
{
    google::protobuf::RepeatedPtrField<WaitSendItem> out;
    for (const auto& i : list)
        *out.Add() = i;
    return out;
}

// ---- received names ----

struct SegmentCase {
    const char* name;
    // One path component, not a whole path, which is why a slash inside it is refused.
    QString segment;
    bool safe;
};

class SafeSegment : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SafeSegment, Judged)
{
    EXPECT_EQ(isSafeSegment(GetParam().segment), GetParam().safe);
}

// The direction controls refused are U+202A to U+202E and U+2066 to U+2069. Dots matter only when
// they are the whole segment: "." and ".." fail, "a..b" and ".hidden" pass. The limit is 255 bytes
// of UTF-8, not characters. The "nul" case passes its length of 3, as the string would otherwise
// end at the NUL and be a harmless "a".
INSTANTIATE_TEST_SUITE_P(, SafeSegment,
                         ::testing::Values(SegmentCase{"plain", QStringLiteral("report.pdf"), true},
                                           SegmentCase{"non_ascii", QStringLiteral("naïve 文件 🙂.txt"), true},
                                           SegmentCase{"leading_dot", QStringLiteral(".hidden"), true},
                                           SegmentCase{"dots_inside", QStringLiteral("a..b"), true},
                                           SegmentCase{"empty", QString(), false},
                                           SegmentCase{"dot", QStringLiteral("."), false},
                                           SegmentCase{"dot_dot", QStringLiteral(".."), false},
                                           SegmentCase{"slash", QStringLiteral("a/b"), false},
                                           SegmentCase{"backslash", QStringLiteral("a\\b"), false},
                                           SegmentCase{"colon", QStringLiteral("c:x"), false},
                                           SegmentCase{"nul", QString::fromUtf8("a\0b", 3), false},
                                           SegmentCase{"newline", QStringLiteral("a\nb"), false},
                                           SegmentCase{"delete_char", QStringLiteral("a\x7f"), false},
                                           SegmentCase{"override", QStringLiteral("photo\u202Egnp.exe"), false},
                                           SegmentCase{"embedding", QStringLiteral("a\u202Ab"), false},
                                           SegmentCase{"pop", QStringLiteral("a\u202Cb"), false},
                                           SegmentCase{"isolate", QStringLiteral("a\u2066b"), false},
                                           SegmentCase{"pop_isolate", QStringLiteral("a\u2069b"), false},
                                           // Neighbours of those ranges.
                                           SegmentCase{"ellipsis", QStringLiteral("a\u2026b"), true},
                                           SegmentCase{"narrow_space", QStringLiteral("a\u202Fb"), true},
                                           SegmentCase{"superscript_zero", QStringLiteral("a\u2070b"), true},
                                           SegmentCase{"255_bytes", QString(255, QLatin1Char('x')), true},
                                           SegmentCase{"256_bytes", QString(256, QLatin1Char('x')), false},
                                           // 128 two-byte characters: 256 bytes.
                                           SegmentCase{"256_utf8_bytes", QString(128, QChar(0x00e9)), false}),
                         pelu::test::CaseName());

// A valid offer: a file, and a folder with a file and an empty folder.
pelu_wire::TransferOffer validOffer()
{
    // The spoiling cases address entries by index: file 0 and item 0 are the top-level file, file
    // 1 and directory 1 lie inside "dir". Reordering the entries here would change what those
    // cases test.
    pelu_wire::TransferOffer offer;
    offer.set_transferid(7);
    auto* f1 = offer.add_files();
    f1->set_fileid(1);
    f1->set_path("a.txt");
    f1->set_size(3);
    auto* f2 = offer.add_files();
    f2->set_fileid(2);
    f2->set_path("dir/b.txt");
    f2->set_size(4);
    // Each folder is listed itself, parents included: "dir/b.txt" needs "dir", and "dir/empty"
    // would be lost without its own entry because no file points to it.
    offer.add_directories()->set_path("dir");
    offer.add_directories()->set_path("dir/empty");
    // Items cover the top level only. A file item refers to its file by id, a folder item to its
    // folder by name; file 2 gets no item because it comes with "dir".
    auto* i1 = offer.add_items();
    i1->set_kind(TRANSFER_ITEM_NODE_TYPE_FILE);
    i1->set_fileid(1);
    auto* i2 = offer.add_items();
    i2->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    i2->set_name("dir");
    return offer;
}

struct OfferCase {
    const char* name;
    // A plain function pointer is enough: the generic lambdas below capture nothing, so they
    // convert to it.
    void (*spoil)(pelu_wire::TransferOffer&);
};

class HostileOffer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(HostileOffer, IsRefused)
{
    // Each case spoils a fresh copy. The refusals mean something only while the unspoiled offer is
    // accepted, which the round-trip test below establishes; if validOffer() went bad, every case
    // here would pass for the wrong reason.
    auto offer = validOffer();
    GetParam().spoil(offer);
    QString error;
    EXPECT_FALSE(manifestFromOffer(offer, &error));
    EXPECT_FALSE(error.isEmpty());
}

// The cases fall into groups: paths that leave the folder or hide what they are, entries whose
// parent folder is not listed, paths or ids used twice, items that do not match the top level, and
// sizes or counts out of range. "dir/../../x" and "dir/./b.txt" show that segments are judged one
// by one and not normalised first. The size is shifted as uint64_t because an int cannot be
// shifted by 60.
INSTANTIATE_TEST_SUITE_P(
    , HostileOffer,
    ::testing::Values(
        OfferCase{"parent_escape", [](auto& o) { o.mutable_files(1)->set_path("../x"); }},
        OfferCase{"absolute", [](auto& o) { o.mutable_files(0)->set_path("/etc/passwd"); }},
        OfferCase{"escape_inside", [](auto& o) { o.mutable_files(1)->set_path("dir/../../x"); }},
        OfferCase{"dot_segment", [](auto& o) { o.mutable_files(1)->set_path("dir/./b.txt"); }},
        OfferCase{"empty_segment", [](auto& o) { o.mutable_files(1)->set_path("dir//b.txt"); }},
        OfferCase{"backslash", [](auto& o) { o.mutable_files(1)->set_path("dir\\..\\b.txt"); }},
        OfferCase{"drive", [](auto& o) { o.mutable_files(0)->set_path("C:evil"); }},
        OfferCase{"control", [](auto& o) { o.mutable_files(0)->set_path("a\x01.txt"); }},
        OfferCase{"override", [](auto& o) { o.mutable_files(0)->set_path("photo\u202Egnp.exe"); }},
        OfferCase{"embedding_deep", [](auto& o) { o.mutable_files(1)->set_path("dir/\u202Bb.txt"); }},
        OfferCase{"isolate_in_folder", [](auto& o) { o.mutable_directories(1)->set_path("dir/\u2067empty"); }},
        OfferCase{"pop_isolate_at_end", [](auto& o) { o.mutable_files(0)->set_path("a.txt\u2069"); }},
        OfferCase{"folder_escape", [](auto& o) { o.mutable_directories(1)->set_path("dir/.."); }},
        OfferCase{"file_without_folder", [](auto& o) { o.mutable_files(1)->set_path("other/b.txt"); }},
        OfferCase{"folder_without_parent", [](auto& o) { o.mutable_directories(1)->set_path("x/empty"); }},
        OfferCase{"same_path_twice", [](auto& o) { o.mutable_files(1)->set_path("a.txt"); }},
        OfferCase{"file_and_folder_same_path", [](auto& o) { o.mutable_files(0)->set_path("dir"); }},
        OfferCase{"repeated_file_id", [](auto& o) { o.mutable_files(1)->set_fileid(1); }},
        OfferCase{"file_id_zero", [](auto& o) { o.mutable_files(0)->set_fileid(0); }},
        OfferCase{"item_names_nested_file", [](auto& o) { o.mutable_items(0)->set_fileid(2); }},
        OfferCase{"top_level_file_without_item",
                  [](auto& o) {
                      // Id and path are fine by themselves; the offer fails because no item leads
                      // to this top-level file.
                      auto* f = o.add_files();
                      f->set_fileid(9);
                      f->set_path("stray.txt");
                  }},
        OfferCase{"file_claimed_twice",
                  [](auto& o) {
                      // Item 0 already stands for file 1, so this second claim would show the same
                      // file twice.
                      auto* i = o.add_items();
                      i->set_kind(TRANSFER_ITEM_NODE_TYPE_FILE);
                      i->set_fileid(1);
                  }},
        OfferCase{"no_items", [](auto& o) { o.clear_items(); }},
        OfferCase{"unknown_item_kind", [](auto& o) { o.mutable_items(0)->set_kind(9); }},
        OfferCase{"huge_file", [](auto& o) { o.mutable_files(0)->set_size(uint64_t(1) << 60); }},
        OfferCase{"too_many_entries",
                  [](auto& o) {
                      // The names differ and their parent "dir" is listed, so only the count is
                      // wrong: these folders alone reach kMaxOfferEntries, and the four entries of
                      // the valid offer push the total past it.
                      for (size_t i = 0; i < kMaxOfferEntries; ++i)
                          o.add_directories()->set_path("dir/d" + std::to_string(i));
                  }}),
    pelu::test::CaseName());

// The reason names the refused path with its controls spelled out, so that it reads as it is.
TEST(Offer, ReasonSpellsOutTheControlsOfARefusedName)
{
    auto offer = validOffer();
    offer.mutable_files(0)->set_path("photo\u202Egnp\x01.exe");
    QString error;
    EXPECT_FALSE(manifestFromOffer(offer, &error));
    // U+202E and U+0001 appear as a backslash, "u" and four lower-case hex digits. Left raw, the
    // override would turn round the display of the text after it, and "gnp.exe" would read as if
    // it ended in "png". Only the end of the reason is checked, so its opening words may change.
    EXPECT_TRUE(error.endsWith(QStringLiteral("photo\\u202egnp\\u0001.exe"))) << error.toStdString();
}

// Characters whose UTF-8 starts like a direction control's are taken.
TEST(Offer, NamesNearTheDirectionControlsAreTaken)
{
    auto offer = validOffer();
    // In UTF-8 the refused controls are E2 80 AA to AE and E2 81 A6 to A9. U+2026 is E2 80 A6,
    // which shares its first two bytes with the one range and its last byte with the other, so a
    // check has to look at all three bytes. U+202F (E2 80 AF) and U+2070 (E2 81 B0) lie just past
    // the ends.
    offer.mutable_files(0)->set_path("a\u2026\u202F\u2070.txt");
    // U+2065 is E2 81 A5, the last one before the isolates. Using it in a folder runs the same
    // check on the directory list.
    offer.mutable_directories(1)->set_path("dir/\u2065\u2030");
    QString error;
    EXPECT_TRUE(manifestFromOffer(offer, &error)) << error.toStdString();
}

TEST(Offer, ValidOfferRoundTripsThroughTheManifest)
{
    QString error;
    const auto m = manifestFromOffer(validOffer(), &error);
    ASSERT_TRUE(m) << error.toStdString();
    pelu_wire::TransferOffer again;
    manifestToOffer(*m, &again);
    // Parsing the written offer again puts it through all the checks of a received one, so
    // manifestToOffer() must give back the ids, folders and items in a form that
    // manifestFromOffer() accepts.
    const auto m2 = manifestFromOffer(again, &error);
    ASSERT_TRUE(m2) << error.toStdString();
    EXPECT_EQ(m2->files.size(), 2u);
    EXPECT_EQ(m2->dirs.size(), 2u);
    // 3 bytes of "a.txt" and 4 of "dir/b.txt". The folder node below counts only what lies under
    // it, so 1 file and 4 bytes; the empty folder adds nothing.
    EXPECT_EQ(m2->totalSize(), 7u);
    const auto tree = itemContext(*m2, false);
    ASSERT_EQ(tree.transferitemnodelist_size(), 2);
    EXPECT_EQ(tree.transferitemnodelist(1).dirnode().filecount(), 1u);
    EXPECT_EQ(tree.transferitemnodelist(1).dirnode().totalfilesize(), 4u);
}

// ---- building from what the host sends ----

TEST(Manifest, FolderWalkSkipsLinksAndSpecialFilesAndNumbersFilesFromOne)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("photos");
    writeFile(root + "/b.txt", "bb");
    writeFile(root + "/a/deep.txt", "deep");
    writeFile(root + "/.hidden", "h");
    QDir().mkpath(root + "/empty");
    writeFile(dir.filePath("outside.txt"), "secret");
    // Followed, this link would send "secret" from outside the chosen folder under a name inside
    // it. The set-up is asserted because the test would prove nothing if the link had not been
    // made.
    ASSERT_EQ(::symlink(dir.filePath("outside.txt").toUtf8().constData(), (root + "/link.txt").toUtf8().constData()),
              0);
    // This link leads to the folder that holds "photos" itself, so a walk that followed it would
    // come round again and again.
    ASSERT_EQ(::symlink(dir.path().toUtf8().constData(), (root + "/loop").toUtf8().constData()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a walk that treated it
    // as a file could hang.
    ASSERT_EQ(::mkfifo((root + "/fifo").toUtf8().constData(), 0600), 0);
    writeFile(dir.filePath("single.txt"), "s");

    QString error;
    // The ids run on across the items: the single file takes 1, and the folder's files continue
    // from 2.
    const auto m = buildManifest(items({fileItem(dir.filePath("single.txt")), dirItem(root)}), &error);
    ASSERT_TRUE(m) << error.toStdString();
    std::vector<std::pair<uint64_t, std::string>> files;
    for (const auto& f : m->files)
        files.emplace_back(f.fileId, f.path.toStdString());
    // Hidden files are sent too. Within the folder the order goes by name, with "a" entered
    // between ".hidden" and "b.txt", although "b.txt" was written first; the ids are therefore
    // predictable.
    const std::vector<std::pair<uint64_t, std::string>> expected = {
        {1, "single.txt"}, {2, "photos/.hidden"}, {3, "photos/a/deep.txt"}, {4, "photos/b.txt"}};
    EXPECT_EQ(files, expected);
    std::vector<std::string> dirs;
    for (const auto& d : m->dirs)
        dirs.push_back(d.path.toStdString());
    // The chosen folder comes first, so each parent stands before its children. "photos/empty" is
    // kept though no file refers to it, and "photos/loop" is absent because a link to a folder is
    // not a folder here.
    EXPECT_EQ(dirs, (std::vector<std::string>{"photos", "photos/a", "photos/empty"}));
    EXPECT_GT(m->files[0].mtimeNs, 0);

    const auto tree = itemContext(*m, true);
    ASSERT_EQ(tree.transferitemnodelist_size(), 2);
    EXPECT_EQ(tree.transferitemnodelist(0).filenode().judgmentmodifiedcontext().filesize(), 1u);
    // ".hidden" has 1 byte, "a/deep.txt" 4 and "b.txt" 2, which makes 7; the links and the FIFO
    // count for nothing.
    EXPECT_EQ(tree.transferitemnodelist(1).dirnode().filecount(), 3u);
    EXPECT_EQ(tree.transferitemnodelist(1).dirnode().totalfilesize(), 7u);
}

TEST(Manifest, TopLevelNamesAreMadeUniqueAndMediaPrimariesWantPreviews)
{
    QTemporaryDir dir;
    // This also creates the folder "x", which is sent as an item of its own further down. Its
    // "x/a.txt" does not clash with the top-level "a.txt", as only top-level names have to differ.
    writeFile(dir.filePath("x/a.txt"), "1");
    writeFile(dir.filePath("y/a.txt"), "2");
    writeFile(dir.filePath("pic.png"), "png");
    writeFile(dir.filePath("m/shot.jpg"), "jpg");
    QDir().mkpath(dir.filePath("z/x"));
    QString error;
    const auto m = buildManifest(
        items({fileItem(dir.filePath("x/a.txt")), fileItem(dir.filePath("y/a.txt")), dirItem(dir.filePath("x")),
               dirItem(dir.filePath("z/x")), fileItem(dir.filePath("pic.png")), mediaItem(dir.filePath("m/shot.jpg"))}),
        &error);
    ASSERT_TRUE(m) << error.toStdString();
    std::vector<std::string> names;
    // A media item is compared by the path of its first resource. That gives "shot.jpg", so the
    // file's own name is used and not the display name "Holiday".
    for (const auto& i : m->items)
        names.push_back(i.kind == TRANSFER_ITEM_NODE_TYPE_MEDIA ? m->file(i.resources[0].fileId)->path.toStdString()
                                                                : i.name.toStdString());
    // The first holder of a name keeps it and the next gets a number, placed before the suffix for
    // a file and at the end for a folder. The order is that of the items sent.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a (1).txt", "x", "x (1)", "pic.png", "shot.jpg"}));
    // Only the image sent as a file and the primary image of the media item are listed; the text
    // files are not. The size is asserted first because the next lines index into the result.
    const auto previews = previewFileIds(*m);
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(m->file(previews[0])->path, QStringLiteral("pic.png"));
    EXPECT_EQ(m->file(previews[1])->path, QStringLiteral("shot.jpg"));
}

struct BadSendCase {
    const char* name;
    // Takes the test's folder because paths must be absolute and that folder is known only at run
    // time.
    WaitSendItem (*item)(const QTemporaryDir&);
};

class BadSendItem : public ::testing::TestWithParam<BadSendCase> {};

TEST_P(BadSendItem, IsRefused)
{
    QTemporaryDir dir;
    // Both a real file and a real folder exist, so "folder_as_file" and "file_as_folder" fail for
    // being of the wrong kind and not for being absent.
    writeFile(dir.filePath("f.txt"), "x");
    QDir().mkpath(dir.filePath("d"));
    QString error;
    // The bad item is the only one in the list, so the refusal can come from nothing else.
    EXPECT_FALSE(buildManifest(items({GetParam().item(dir)}), &error));
    EXPECT_FALSE(error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    , BadSendItem,
    ::testing::Values(BadSendCase{"relative_path", [](const QTemporaryDir&) { return fileItem("f.txt"); }},
                      BadSendCase{"missing_file", [](const QTemporaryDir& d) { return fileItem(d.filePath("nope")); }},
                      BadSendCase{"folder_as_file", [](const QTemporaryDir& d) { return fileItem(d.filePath("d")); }},
                      BadSendCase{"file_as_folder",
                                  [](const QTemporaryDir& d) { return dirItem(d.filePath("f.txt")); }},
                      BadSendCase{"type_without_member",
                                  [](const QTemporaryDir&) {
                                      // The type says file but no file member was set; reading it
                                      // anyway would give protobuf's default, an empty path.
                                      WaitSendItem i;
                                      i.set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
                                      return i;
                                  }},
                      BadSendCase{"member_of_another_type",
                                  [](const QTemporaryDir& d) {
                                      // The path is good and the file exists; the item is refused
                                      // only because its type names a member that is not the one
                                      // filled in.
                                      WaitSendItem i = fileItem(d.filePath("f.txt"));
                                      i.set_itemtype(WAIT_SEND_ITEM_TYPE_DIRECTORY);
                                      return i;
                                  }},
                      BadSendCase{"unknown_type",
                                  [](const QTemporaryDir& d) {
                                      WaitSendItem i = fileItem(d.filePath("f.txt"));
                                      i.set_itemtype(WAIT_SEND_ITEM_TYPE_UNKNOWN);
                                      return i;
                                  }},
                      BadSendCase{"media_without_resources",
                                  [](const QTemporaryDir&) {
                                      WaitSendItem i;
                                      i.set_itemtype(WAIT_SEND_ITEM_TYPE_MEDIA);
                                      // mutable_media() creates the member, so unlike
                                      // "type_without_member" it is present here and only its list
                                      // of resources is empty.
                                      i.mutable_media();
                                      return i;
                                  }}),
    pelu::test::CaseName());

// An empty list is an error and not an empty manifest, just as an offer without items is refused
// on the receiving side.
TEST(Manifest, NothingToSendIsRefused)
{
    QString error;
    EXPECT_FALSE(buildManifest(items({}), &error));
}

} // namespace
