// A peer's device name as the application keeps it, and a peer's text as it is shown.
#include "foundation/peer_text.h"

#include <gtest/gtest.h>

namespace pelu::peer_text {
namespace {

struct NameCase {
    const char* label;
    QString sent;
    QString kept;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class PeerDeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PeerDeviceName, KeepsOnlyWhatShows)
{
    EXPECT_EQ(deviceName(GetParam().sent), GetParam().kept);
    EXPECT_EQ(isPlain(GetParam().sent), GetParam().sent == GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeerDeviceName,
    ::testing::Values(
        NameCase{"override", QStringLiteral("Alice\u202E\u2026gnp.exe"), QStringLiteral("Alice\u2026gnp.exe")},
        NameCase{"isolates and embeddings", QStringLiteral("\u2066a\u2067b\u2068c\u2069\u202Ad\u202Be\u202C"),
                 QStringLiteral("abcde")},
        NameCase{"zero-width characters", QStringLiteral("Al\u200Bi\u200Cc\u200De\u2060\uFEFF"),
                 QStringLiteral("Alice")},
        NameCase{"controls and separators", QStringLiteral("a\tb\nc\u0085d\u2028e\u2029f"), QStringLiteral("abcdef")},
        NameCase{"format character outside the basic plane", QStringLiteral("x\U000E0041y"), QStringLiteral("xy")},
        NameCase{"unpaired surrogate", QStringLiteral("Desk ") + QChar(0xD83D), QStringLiteral("Desk ")},
        NameCase{"what shows stays", QStringLiteral("Zo\u00EB \U0001F4F1 a\u0301\u0301\u0301 \u05E9\u05DC\u05D5\u05DD"),
                 QStringLiteral("Zo\u00EB \U0001F4F1 a\u0301\u0301\u0301 \u05E9\u05DC\u05D5\u05DD")}));

TEST(PeerText, IsolatedWithoutItsOwnDirectionControls)
{
    EXPECT_EQ(isolated(QStringLiteral("\u2069\u202Eabc\u202C")), QStringLiteral("\u2068abc\u2069"));
    EXPECT_EQ(isolated(QString()), QStringLiteral("\u2068\u2069"));
    // Other invisible characters are the sender's text and stay.
    EXPECT_EQ(withoutDirectionControls(QStringLiteral("a\u200Db\nc\u200F")), QStringLiteral("a\u200Db\nc\u200F"));
}

} // namespace
} // namespace pelu::peer_text
