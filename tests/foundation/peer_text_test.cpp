// A peer's device name as the application keeps it, and a peer's text as it is shown.
#include "foundation/peer_text.h"

#include <gtest/gtest.h>

namespace pelu::peer_text {
namespace {

// The cleaning itself is tested with the common library; isPlain() holds only for what it keeps.
TEST(PeerText, PlainOnlyWithoutHiddenCharacters)
{
    EXPECT_EQ(deviceName(QStringLiteral("Alice\u202E\u2026gnp.exe")), QStringLiteral("Alice\u2026gnp.exe"));
    EXPECT_FALSE(isPlain(QStringLiteral("Al\u200Bice")));
    EXPECT_FALSE(isPlain(QStringLiteral("Desk ") + QChar(0xD83D)));
    EXPECT_TRUE(isPlain(QStringLiteral("Zo\u00EB \U0001F4F1 \u05E9\u05DC\u05D5\u05DD")));
}

TEST(PeerText, IsolatedWithoutItsOwnDirectionControls)
{
    EXPECT_EQ(isolated(QStringLiteral("\u2069\u202Eabc\u202C")), QStringLiteral("\u2068abc\u2069"));
    EXPECT_EQ(isolated(QString()), QStringLiteral("\u2068\u2069"));
    // Other invisible characters are the sender's text and stay.
    EXPECT_EQ(withoutDirectionControls(QStringLiteral("a\u200Db\nc\u200F")), QStringLiteral("a\u200Db\nc\u200F"));
}

} // namespace
} // namespace pelu::peer_text
