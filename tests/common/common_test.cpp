// What the core and the application share: device names, collision names, and placing a file
// without replacing another, also on an exFAT volume (FUSE over a loop device in a mount
// namespace of this process) that offers no RENAME_NOREPLACE.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <stdio.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "case_name.h"
#include "common/device_names.h"
#include "common/file_names.h"
#include "common/no_replace_file.h"
#include "exfat_volume.h"

namespace pelu {
namespace {

// ---- device names ----

struct NameCap {
    const char* name;
    QString input;
    QString own;  // as this device's name
    QString peer; // as a peer's name
};

QString times(int n, const QString& part)
{
    return part.repeated(n);
}

// One grapheme cluster: a letter and seven combining marks, 8 code points, 15 bytes.
const QString kCluster = QStringLiteral("e\u0301\u0302\u0303\u0304\u0305\u0306\u0307");

class NameCaps : public ::testing::TestWithParam<NameCap> {};

TEST_P(NameCaps, KeepWholeCharactersWithinTheBound)
{
    EXPECT_EQ(ownDeviceName(GetParam().input), GetParam().own);
    EXPECT_EQ(peerDeviceName(GetParam().input), GetParam().peer);
    EXPECT_LE(peerDeviceName(GetParam().input).toUtf8().size(), kMaxPeerNameBytes);
}

INSTANTIATE_TEST_SUITE_P(
    , NameCaps,
    ::testing::Values(NameCap{"short", QStringLiteral(" Desk "), QStringLiteral("Desk"), QStringLiteral(" Desk ")},
                      NameCap{"huge_ascii", times(100000, QStringLiteral("n")), times(40, QStringLiteral("n")),
                              times(512, QStringLiteral("n"))},
                      // Emoji count one code point each (two UTF-16 units, four bytes).
                      NameCap{"emoji", times(300, QStringLiteral("\U0001F600")),
                              times(40, QStringLiteral("\U0001F600")), times(128, QStringLiteral("\U0001F600"))},
                      // A cluster across either bound is left out whole.
                      NameCap{"cluster_across_the_bound",
                              times(37, QStringLiteral("a")) + kCluster + times(500, QStringLiteral("b")),
                              times(37, QStringLiteral("a")),
                              times(37, QStringLiteral("a")) + kCluster + times(460, QStringLiteral("b"))},
                      NameCap{"cluster_across_the_byte_bound", times(500, QStringLiteral("a")) + kCluster,
                              times(40, QStringLiteral("a")), times(500, QStringLiteral("a"))},
                      // A name cut in the middle of a surrogate pair (as a UTF-16 length limit does).
                      NameCap{"lone_surrogate", QStringLiteral("Desk ") + QChar(0xD83D), QStringLiteral("Desk"),
                              QStringLiteral("Desk ")}),
    pelu::test::CaseName());

struct PeerNameCase {
    const char* name;
    QString input;
    QString shown;
};

class PeerNameCleaning : public ::testing::TestWithParam<PeerNameCase> {};

// What would reorder a name, hide in it or break its line is dropped; visible text stays.
TEST_P(PeerNameCleaning, DropsWhatCannotBeSeen)
{
    EXPECT_EQ(withoutHiddenCharacters(GetParam().input), GetParam().shown);
    EXPECT_EQ(peerDeviceName(GetParam().input), GetParam().shown);
    // A name with an unpaired surrogate has no UTF-8 form to arrive in.
    const std::string utf8 = GetParam().input.toStdString();
    if (QString::fromStdString(utf8) == GetParam().input) {
        EXPECT_EQ(peerDeviceName(utf8), GetParam().shown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PeerNameCleaning,
    ::testing::Values(
        PeerNameCase{"override", QStringLiteral("Alice\u202E\u2026gnp.exe"), QStringLiteral("Alice\u2026gnp.exe")},
        PeerNameCase{"embeddings_overrides_isolates",
                     QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j"),
                     QStringLiteral("abcdefghij")},
        PeerNameCase{"zero_width", QStringLiteral("Al\u200Bi\u200Cc\u200De\u2060\uFEFF\u200E\u200F"),
                     QStringLiteral("Alice")},
        PeerNameCase{"controls", QStringLiteral("a\tb\nc\u0001d\u007Fe\u0085f\u009Bg"), QStringLiteral("abcdefg")},
        PeerNameCase{"line_and_paragraph_separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("abc")},
        PeerNameCase{"format_outside_the_basic_plane", QStringLiteral("x\U000E0041\U000E007Fy"), QStringLiteral("xy")},
        PeerNameCase{"unpaired_surrogate", QStringLiteral("Desk ") + QChar(0xD83D), QStringLiteral("Desk ")},
        PeerNameCase{"nothing_visible", QStringLiteral("\u200B\u202E\u2069"), QString()},
        PeerNameCase{"combining_marks_stay", QStringLiteral("a") + times(120, QStringLiteral("\u0301")),
                     QStringLiteral("a") + times(120, QStringLiteral("\u0301"))},
        PeerNameCase{"scripts_and_emoji_stay",
                     QStringLiteral("Zoë’s 📱 \u05E9\u05DC\u05D5\u05DD \u0639\u0631\u0628\u064A"),
                     QStringLiteral("Zoë’s 📱 \u05E9\u05DC\u05D5\u05DD \u0639\u0631\u0628\u064A")}),
    pelu::test::CaseName());

// ---- collision names ----

struct LimitCase {
    const char* name;
    QString unit; // repeated to fill the stem
    QString ext;
    bool directory;
};

class NamesAtTheLimit : public ::testing::TestWithParam<LimitCase> {};

// For every length from 240 to 255 bytes, ten collisions in a row: each fresh name fits in 255
// bytes, is cut between whole characters, keeps the extension and differs from the others.
TEST_P(NamesAtTheLimit, CollisionNamesFitAndKeepTheExtension)
{
    const LimitCase& c = GetParam();
    for (int bytes = 240; bytes <= 255; ++bytes) {
        QString name;
        while ((name + c.unit + c.ext).toUtf8().size() <= bytes)
            name += c.unit;
        while ((name + c.ext).toUtf8().size() < bytes)
            name += QLatin1Char('x');
        name += c.ext;
        QSet<QString> taken{name};
        for (int k = 0; k < 10; ++k) {
            const QString fresh =
                file_names::uniqueName(name, c.directory, [&](const QString& n) { return taken.contains(n); });
            SCOPED_TRACE(QStringLiteral("%1 bytes, collision %2: %3").arg(bytes).arg(k + 1).arg(fresh).toStdString());
            EXPECT_FALSE(taken.contains(fresh));
            EXPECT_LE(fresh.toUtf8().size(), 255);
            EXPECT_EQ(QString::fromUtf8(fresh.toUtf8()), fresh); // no half character
            EXPECT_TRUE(fresh.endsWith(QStringLiteral(" (%1)%2").arg(k + 1).arg(c.ext)));
            taken.insert(fresh);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    , NamesAtTheLimit,
    ::testing::Values(LimitCase{"ascii", QStringLiteral("a"), QStringLiteral(".txt"), false},
                      LimitCase{"three_byte_characters", QStringLiteral("名"), QStringLiteral(".txt"), false},
                      LimitCase{"four_byte_characters", QStringLiteral("🙂"), QStringLiteral(".jpeg"), false},
                      LimitCase{"folder", QStringLiteral("é"), QString(), true}),
    pelu::test::CaseName());

// An extension too long to keep beside " (N)" is shortened like the rest of the name.
TEST(UniqueName, AnOverlongExtensionIsPartOfTheStem)
{
    const QString name = QStringLiteral("a.") + QString(253, QLatin1Char('e'));
    const QString fresh = file_names::uniqueName(name, false, [&](const QString& n) { return n == name; });
    EXPECT_LE(fresh.toUtf8().size(), 255);
    EXPECT_TRUE(fresh.endsWith(QLatin1String(" (1)")));
}

TEST(UniqueName, AFreeNameStaysAndADotFileHasNoExtension)
{
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".mp4");
    EXPECT_EQ(file_names::uniqueName(longName, false, [](const QString&) { return false; }), longName);
    const QString numbered = file_names::uniqueName(longName, false, [&](const QString& n) { return n == longName; });
    EXPECT_TRUE(numbered.endsWith(QStringLiteral(" (1).mp4")));
    EXPECT_EQ(numbered.toUtf8().size(), 255);
    EXPECT_EQ(file_names::uniqueName(QStringLiteral(".hidden"), false, [](const QString& n) { return n == ".hidden"; }),
              QStringLiteral(".hidden (1)"));
    EXPECT_EQ(file_names::uniqueName(QStringLiteral("a.b"), true, [](const QString& n) { return n == "a.b"; }),
              QStringLiteral("a.b (1)"));
}

// ---- placing without replacing ----

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct PlaceCase {
    const char* name;
    bool exfat;         // on the exFAT volume, else in a temporary folder
    const char* taken;  // the name already there, or null
    const char* target; // relative to the folder
    int error;          // what place() answers
};

class NoReplacePlacement : public ::testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override
    {
        if (GetParam().exfat) {
            test::ExfatVolume& volume = test::ExfatVolume::instance();
            if (!volume.skipReason().isEmpty())
                GTEST_SKIP() << volume.skipReason().toStdString();
            root = volume.path() + QStringLiteral("/") + QString::fromLatin1(GetParam().name);
            ASSERT_TRUE(QDir().mkpath(root));
        } else {
            ASSERT_TRUE(temp.isValid());
            root = temp.path();
        }
    }
    void TearDown() override
    {
        if (GetParam().exfat && !root.isEmpty())
            QDir(root).removeRecursively();
    }
    QTemporaryDir temp;
    QString root;
};

// A free name gets the file itself (no source and no other name left behind); a taken one,
// also in another case where names ignore it, is never replaced; a failure leaves both as they
// were and says why (move() throws, naming the target).
TEST_P(NoReplacePlacement, MovesIntoAFreeNameAndNeverReplaces)
{
    const PlaceCase& c = GetParam();
    const QString from = root + QStringLiteral("/from");
    const QString to = root + QLatin1Char('/') + QString::fromLatin1(c.target);
    const QByteArray data(3 << 20, 'n');
    writeBytes(from, data);
    if (c.taken)
        writeBytes(root + QLatin1Char('/') + QString::fromLatin1(c.taken), "old");
    const QStringList before = QDir(root).entryList(QDir::Files | QDir::Hidden);

    EXPECT_EQ(no_replace_file::place(from, to), c.error);
    if (c.error == 0) {
        EXPECT_EQ(readAll(to), data);
        EXPECT_FALSE(QFile::exists(from));
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), before.size());
        return;
    }
    EXPECT_EQ(readAll(from), data);
    if (c.taken) {
        EXPECT_EQ(readAll(root + QLatin1Char('/') + QString::fromLatin1(c.taken)), "old");
    }
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), before) << "nothing made, nothing left";
    if (c.error == EEXIST) {
        EXPECT_FALSE(no_replace_file::move(from, to));
    } else {
        try {
            no_replace_file::move(from, to);
            ADD_FAILURE() << "move() did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(to)) << e.what();
        }
    }
    EXPECT_EQ(readAll(from), data);
}

INSTANTIATE_TEST_SUITE_P(, NoReplacePlacement,
                         ::testing::Values(PlaceCase{"local_free", false, nullptr, "to", 0},
                                           PlaceCase{"local_taken", false, "to", "to", EEXIST},
                                           PlaceCase{"local_missing_folder", false, nullptr, "missing/to", ENOENT},
                                           PlaceCase{"exfat_free", true, nullptr, "to", 0},
                                           PlaceCase{"exfat_taken", true, "to", "to", EEXIST},
                                           PlaceCase{"exfat_taken_in_another_case", true, "TO", "to", EEXIST},
                                           PlaceCase{"exfat_missing_folder", true, nullptr, "missing/to", ENOENT}),
                         test::CaseName());

// The volume really lacks the call, so the cases above take the reservation's way there.
TEST(NoReplaceVolume, RefusesRenameNoReplace)
{
    test::ExfatVolume& volume = test::ExfatVolume::instance();
    if (!volume.skipReason().isEmpty())
        GTEST_SKIP() << volume.skipReason().toStdString();
    const QString a = volume.path() + QStringLiteral("/refuses-a");
    writeBytes(a, "a");
    EXPECT_NE(::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                          QFile::encodeName(volume.path() + QStringLiteral("/refuses-b")).constData(),
                          RENAME_NOREPLACE),
              0);
    EXPECT_TRUE(no_replace_file::callUnsupported(errno)) << errno;
    QFile::remove(a);
}

// The caller hears of the name-holder before it is made (where one is made at all), and one it
// refuses is never made.
TEST(NoReplaceHolder, IsAnnouncedBeforeItIsMadeAndNotMadeWhenRefused)
{
    test::ExfatVolume& volume = test::ExfatVolume::instance();
    if (!volume.skipReason().isEmpty())
        GTEST_SKIP() << volume.skipReason().toStdString();
    QTemporaryDir local;
    for (const QString& root : {local.path(), volume.path()}) {
        const bool exfat = root == volume.path();
        const QString from = root + QStringLiteral("/held-from");
        const QString to = root + QStringLiteral("/held-to");
        writeBytes(from, "data");
        int calls = 0;
        const auto refuse = [&] {
            ++calls;
            EXPECT_FALSE(QFile::exists(to));
            return false;
        };
        EXPECT_EQ(no_replace_file::place(from, to, refuse), exfat ? ECANCELED : 0);
        EXPECT_EQ(calls, exfat ? 1 : 0);
        EXPECT_EQ(QFile::exists(to), !exfat);
        EXPECT_EQ(QFile::exists(from), exfat);
        const auto allow = [&] {
            ++calls;
            return true;
        };
        if (exfat) {
            EXPECT_EQ(no_replace_file::place(from, to, allow), 0);
            EXPECT_EQ(calls, 2);
            EXPECT_EQ(readAll(to), "data");
        }
        QFile::remove(to);
    }
}

} // namespace
} // namespace pelu

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    pelu::test::ExfatVolume::enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    pelu::test::ExfatVolume::instance().release();
    return result;
}
