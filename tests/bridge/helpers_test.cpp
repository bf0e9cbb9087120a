/*
 * Checks the helpers that clean device names, choose a download folder and lay out the package
 * banner. Name cleaning, field edits and the banner are tested as functions of their input. The
 * rest ask PlatformInfo or KnownFolders, whose process-wide instance is replaced by a fake before
 * the helper runs and reset to null afterwards, so that no fake leaks into a later test.
 */
#include "bridge/helpers/default_download_path_helper.h"
#include "bridge/helpers/device_name_helper.h"
#include "bridge/helpers/package_info_helper.h"
#include "bridge_test_support.h"
#include "case_name.h"
#include "foundation/platform/known_folders.h"
#include "foundation/platform/platform_info.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace pelu {
namespace {

// ---- device name ----

struct NormalizeCase {
    const char* name;
    QString input;
    QString expected;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

// The actual result is printed as UTF-8 on failure, which keeps emoji and combining marks
// readable.
TEST_P(NormalizeTest, Normalizes)
{
    const NormalizeCase& c = GetParam();
    EXPECT_EQ(DeviceNameHelper::normalize(c.input), c.expected) << DeviceNameHelper::normalize(c.input).toStdString();
}

// a39 leaves room for one more code point and a40 is exactly full, the limit being 40.
const QString a39 = QString(39, QLatin1Char('a'));
const QString a40 = QString(40, QLatin1Char('a'));
const QString thumbsUpDark = QStringLiteral("\U0001F44D\U0001F3FD");                 // 2 code points, 1 cluster
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 5 in 1

// The limit counts code points, but a cut never splits a cluster. 39 letters plus the two-point
// thumb make 41, so the whole thumb goes and 39 remain; 38 plus the thumb make 40 and stay, and
// only the "z" is lost. 37 plus the five-point family make 42, so the result falls back to 37. In
// the last case the space left beside a dropped surrogate is trimmed as well.
INSTANTIATE_TEST_SUITE_P(
    Names, NormalizeTest,
    ::testing::Values(NormalizeCase{"TrimsAndFoldsTabsAndBlankRuns", "  Office \t  PC\n 2  ", "Office PC 2"},
                      NormalizeCase{"OnlyWhiteSpaceIsEmpty", " \t\n ", ""},
                      NormalizeCase{"FortyCodePointsStay", a40, a40},
                      NormalizeCase{"FortyOneAreCutToForty", a40 + "b", a40},
                      NormalizeCase{"EmojiCountAsCodePoints", QString(39, QLatin1Char('x')) + "\U0001F600",
                                    QString(39, QLatin1Char('x')) + "\U0001F600"},
                      NormalizeCase{"ClusterAcrossTheCutIsDroppedWhole", a39 + thumbsUpDark, a39},
                      NormalizeCase{"ZwjSequenceAcrossTheCutIsDroppedWhole", QString(37, QLatin1Char('a')) + family,
                                    QString(37, QLatin1Char('a'))},
                      NormalizeCase{"ClusterEndingAtTheCutStays", QString(38, QLatin1Char('a')) + thumbsUpDark + "z",
                                    QString(38, QLatin1Char('a')) + thumbsUpDark},
                      NormalizeCase{"CombiningMarkStaysWithItsLetter", a39 + QStringLiteral("e\u0301"), a39},
                      NormalizeCase{"LoneSurrogatesAreDropped", QChar(0xDE00) + QStringLiteral("Desk ") + QChar(0xD83D),
                                    "Desk"}),
    pelu::test::CaseName());

// An edit of a name field: previous text, the text after the edit, what the field keeps and
// its caret (-1: the edit is taken as it is).
struct FieldEditCase {
    const char* name;
    QString previous;
    QString edited;
    QString kept;
    // Counted in UTF-16 units, as QString indexes are, not in code points: an emoji moves it by
    // two.
    qsizetype caret;
};

class FieldEditTest : public ::testing::TestWithParam<FieldEditCase> {};

// fitEdit() compares both texts to find what was inserted, then keeps as much of that insertion as
// fits. Text around the insertion is never cut to make room.
TEST_P(FieldEditTest, KeepsWhatFits)
{
    const FieldEditCase& c = GetParam();
    const DeviceNameHelper::FieldEdit fit = DeviceNameHelper::fitEdit(c.previous, c.edited);
    EXPECT_EQ(fit.text, c.kept) << fit.text.toStdString();
    EXPECT_EQ(fit.caret, c.caret);
}

// One code point but two UTF-16 units, so it tells the two ways of counting apart.
const QString grin = QStringLiteral("\U0001F600");

// Pasting 45 emoji between "a" and "b" leaves room for 40 - 2 = 38, and the caret lands behind
// them at 1 + 2 * 38 = 77. An "x" typed at index 2 of a full field is refused and the caret stays
// at 2. Replacing 39 of 40 letters frees 39 places, so 39 emoji are kept and the caret is at 79.
INSTANTIATE_TEST_SUITE_P(Edits, FieldEditTest,
                         ::testing::Values(
                             // 25 emoji are 50 UTF-16 units but 25 code points: all of them fit.
                             FieldEditCase{"TwentyFiveEmojiFit", "", grin.repeated(25), grin.repeated(25), -1},
                             FieldEditCase{"PasteIsCutToTheRoomLeft", "ab", "a" + grin.repeated(45) + "b",
                                           "a" + grin.repeated(38) + "b", 1 + 2 * 38},
                             FieldEditCase{"TypingIntoAFullFieldChangesNothing", a40,
                                           "aa" + QStringLiteral("x") + QString(38, 'a'), a40, 2},
                             FieldEditCase{"ClusterWithoutRoomIsLeftOutWhole", a39, a39 + family, a39, 39},
                             FieldEditCase{"ReplacingASelectionMakesRoom", a40, QStringLiteral("a") + grin.repeated(45),
                                           QStringLiteral("a") + grin.repeated(39), 1 + 2 * 39}),
                         pelu::test::CaseName());

// A platform whose name and id each test sets directly. The operating system values are constants.
class FixedPlatform : public PlatformInfo {
public:
    QString deviceName() const override { return name; }
    QString deviceId() const override { return id; }
    QString osName() const override { return QStringLiteral("linux"); }
    QString osVersion() const override { return QStringLiteral("12"); }
    QString name;
    QString id;
};

TEST(DeviceNameHelperTest, SystemNameIsTheNormalisedHostName)
{
    auto platform = std::make_shared<FixedPlatform>();
    platform->name = QStringLiteral("  build-box \t lab  ");
    // Has to precede the helper call, which reads the host name through the installed instance.
    PlatformInfo::setInstance(platform);
    EXPECT_EQ(test::run(DeviceNameHelper::getSystemDeviceName()), "build-box lab");
    // Reached even when the check above fails, because EXPECT doesn't leave the test. An ASSERT
    // there would leave the fake installed.
    PlatformInfo::setInstance(nullptr);
}

// ---- default download folder ----

class DownloadPathTest : public ::testing::Test {
protected:
    // Sets only the documents path, leaving downloadsDir to each test. Neither folder exists yet,
    // since QTemporaryDir creates just its root.
    void SetUp() override
    {
        test::app();
        folders = std::make_shared<test::FixedFolders>();
        folders->documentsDir = QDir(root.path()).filePath("Documents");
        KnownFolders::setInstance(folders);
    }
    void TearDown() override { KnownFolders::setInstance(nullptr); }

    // Removed with its contents when the fixture is destroyed, including folders that the helper
    // created.
    QTemporaryDir root;
    // Kept as the concrete type so that a test can still change the paths after the instance is
    // installed.
    std::shared_ptr<test::FixedFolders> folders;
};

// The helper must create the missing folder, and the file it uses to test writing must be gone
// again afterwards.
TEST_F(DownloadPathTest, WritableDownloadsIsUsedAndNoProbeStays)
{
    folders->downloadsDir = QDir(root.path()).filePath("Downloads");
    EXPECT_EQ(test::run(DefaultDownloadPathHelper::resolveDefaultDownloadPath()), folders->downloadsDir);
    EXPECT_TRUE(QDir(folders->downloadsDir).exists());
    EXPECT_FALSE(QFile::exists(QDir(folders->downloadsDir).filePath(".pelu_write_test")));
}

TEST_F(DownloadPathTest, UnusableDownloadsFallsBackToDocumentsDownloads)
{
    // A file where the Downloads folder should be: it can be neither made nor written.
    const QString blocker = QDir(root.path()).filePath("blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Two ways to have no Downloads folder: a path below a regular file, which can't be created,
    // and an empty path. On the second pass the fallback folder already exists, so this also
    // covers reusing it.
    for (const QString& downloads : {QDir(blocker).filePath("Downloads"), QString()}) {
        folders->downloadsDir = downloads;
        const QString expected = QDir(folders->documentsDir).filePath("downloads");
        EXPECT_EQ(test::run(DefaultDownloadPathHelper::resolveDefaultDownloadPath()), expected);
        EXPECT_TRUE(QDir(expected).exists());
    }
}

// ---- package information banner ----

TEST(PackageInfoHelperTest, BannerRowsAsWritten)
{
    PackageInfo info;
    info.appName = QStringLiteral("Pelu Transfer");
    info.packageName = QStringLiteral("pelu-transfer");
    info.version = QStringLiteral("1.0.0");
    info.buildNumber = QStringLiteral("0");
    // Values are padded to 36 characters but never cut, so this id of 42 pushes the right border
    // of its row outwards.
    const QString deviceId = QStringLiteral("0123456789abcdef0123456789abcdef0123456789"); // > 36
    // The outer line breaks belong to the first and last entries; they aren't separate list items.
    const QStringList expected = {
        "\n╔══════════════════════════════════════════════════════════╗",
        "║                Application Information                   ║",
        "╠══════════════════════════════════════════════════════════╣",
        "║ App Name:        Pelu Transfer                       ║",
        "║ Package Name:    pelu-transfer                       ║",
        "║ Version:         1.0.0                               ║",
        "║ Build Number:    0                                   ║",
        "║ Build Signature:                                     ║",
        "║ Installer Store: N/A                                 ║",
        "╠══════════════════════════════════════════════════════════╣",
        "║                   Device Information                     ║",
        "╠══════════════════════════════════════════════════════════╣",
        "║ Device ID:       0123456789abcdef0123456789abcdef0123456789║",
        "╚══════════════════════════════════════════════════════════╝\n",
    };
    EXPECT_EQ(PackageInfoHelper::bannerLines(info, deviceId), expected);
}

TEST(PackageInfoHelperTest, DeviceIdComesFromThePlatformOrIsUnknown)
{
    auto platform = std::make_shared<FixedPlatform>();
    // An empty id stands for a platform that can't supply one; the helper then answers "Unknown"
    // instead of an empty string.
    platform->id = QString();
    PlatformInfo::setInstance(platform);
    EXPECT_EQ(test::run(PackageInfoHelper::getDeviceId()), "Unknown");
    PlatformInfo::setInstance(nullptr);
}

} // namespace
} // namespace pelu
