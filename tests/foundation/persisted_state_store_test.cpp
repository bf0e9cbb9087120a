/*
 * Checks what the state store does with the document it finds in its folder when it opens. One
 * that cannot be used is moved aside under a .bad name and the store starts empty; a sound or
 * absent one leaves no such copy and no warning. Values are written through one store and read
 * back by peek() or a second open().
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "foundation/persisted_state_store.h"
#include "log_capture.h"
#include "test_files.h"

using namespace pelu;
using pelu::test::readFile;
using pelu::test::writeFile;
using Json = nlohmann::ordered_json;

namespace {

struct BadDocument {
    const char* label;
    QByteArray bytes;
};

void PrintTo(const BadDocument& c, std::ostream* os)
{
    *os << c.label;
}

class UnreadableStateDocument : public ::testing::TestWithParam<BadDocument> {
protected:
    QTemporaryDir dir;
    QString path() const { return QDir(dir.path()).filePath(QStringLiteral("pelu_state.json")); }
    QString kept() const { return path() + QStringLiteral(".bad"); }
};

// The unreadable document is kept beside the new one (an older kept copy is replaced), with one
// warning; the store starts empty and its next write makes a sound document.
TEST_P(UnreadableStateDocument, IsKeptAsBadWithOneWarning)
{
    // Set up before open(), since the warning is logged while the store opens.
    test::LogCapture log;
    writeFile(kept(), "older");
    writeFile(path(), GetParam().bytes);
    auto store = PersistedStateStore::open(dir.path());
    EXPECT_FALSE(store->read("theme_preference"));
    EXPECT_EQ(readFile(kept()), GetParam().bytes);
    EXPECT_EQ(log.count(QStringLiteral("WARN"), QStringLiteral("[PersistedStateStore] unreadable state")), 1);
    EXPECT_TRUE(log.text().contains(kept()));

    ASSERT_TRUE(store->write("theme_preference", Json::object({{"value", "dark"}})));
    // The copy is compared again because the write must replace pelu_state.json without touching
    // it.
    EXPECT_EQ(readFile(kept()), GetParam().bytes);
    EXPECT_EQ(PersistedStateStore::peek(dir.path(), "theme_preference"), Json::object({{"value", "dark"}}));
}

// The array and the text are valid JSON, yet they hold no keys to look up, so they count as
// unreadable just like the truncated object.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableStateDocument,
                         ::testing::Values(BadDocument{"truncated", R"({"theme_preference":{"val)"},
                                           BadDocument{"an array", "[1,2]"}, BadDocument{"a text", R"("x")"},
                                           BadDocument{"empty", ""}));

TEST(PersistedStateStore, SoundOrMissingDocumentIsReadAsItIsAndNothingIsMovedAside)
{
    QTemporaryDir dir;
    test::LogCapture log;
    auto fresh = PersistedStateStore::open(dir.path());
    EXPECT_FALSE(fresh->read("AdPolicyCubit"));
    ASSERT_TRUE(fresh->write("AdPolicyCubit", Json::object({{"sessionAdCount", 2}})));

    auto again = PersistedStateStore::open(dir.path());
    EXPECT_EQ(again->read("AdPolicyCubit"), Json::object({{"sessionAdCount", 2}}));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("pelu_state.json.bad"))));
    EXPECT_EQ(log.count(QStringLiteral("WARN"), QStringLiteral("[PersistedStateStore]")), 0);
}

} // namespace
