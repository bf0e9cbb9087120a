// Turning a browsed DNS-SD record into a peer: peer id, host and addresses.
#include "discovery/dnssd/dns_sd.h"
#include "discovery/mdns_peer_discovery_session.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

using dnssd::ServiceRecord;
using dnssd::TextAttribute;

// Checks the conversion with tables of inputs and expected results, and with records filled by
// hand. The first table drives _extractPeerId; the record tests go through toDiscoveredPeerService
// for host, addresses and port. A second table covers alternativeServiceName, and the last test
// feeds its results back to the name parser, so the suffix that renaming adds has to stay one that
// the parser cuts off.
struct PeerIdCase {
    const char* label;
    QList<TextAttribute> attributes;
    QString name;
    QString expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PeerIdCase.
void PrintTo(const PeerIdCase& c, std::ostream* os)
{
    *os << c.label;
}

class PeerIdExtraction : public ::testing::TestWithParam<PeerIdCase> {};

TEST_P(PeerIdExtraction, FollowsAttributesThenInstanceName)
{
    ServiceRecord record;
    record.name = GetParam().name;
    record.attributes = GetParam().attributes;
    EXPECT_EQ(MdnsPeerDiscoverySession::_extractPeerId(record), GetParam().expected);
}

// One character more than the longest accepted id, 128.
const QString kLong = QString(129, QLatin1Char('f'));

// A blank, over-long or malformed attribute is passed over, and the search goes on to the next
// attribute and then the name. "pelu-a (b) (2)" without its prefix is "a (b) (2)", cut at the
// first parenthesis to "a". In "pelu- (2)" nothing stands before the suffix, so "(2)" itself
// becomes the id.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerIdExtraction,
    ::testing::Values(
        PeerIdCase{"peer_id attribute wins", {{"pid", "p2"}, {"peer_id", "p1"}}, "pelu-zz", "p1"},
        PeerIdCase{"pid trimmed when no peer_id", {{"pid", " x1 "}}, "pelu-zz", "x1"},
        PeerIdCase{"peerId is the last attribute tried", {{"peerId", "x3"}}, "pelu-zz", "x3"},
        PeerIdCase{"blank peer_id falls back to the name suffix form", {{"peer_id", "   "}}, "pelu-ab (3)", "ab"},
        PeerIdCase{"name made unique by DNS-SD", {}, "pelu-ab12 (2)", "ab12"},
        PeerIdCase{"name trimmed first", {}, "  pelu-ab12  ", "ab12"},
        PeerIdCase{"prefix in other letter case", {}, "Pelu-ab12", ""},
        PeerIdCase{"another word", {}, "other-ab12", ""},
        PeerIdCase{"suffix right after the prefix is kept", {}, "pelu- (2)", "(2)"},
        PeerIdCase{"only the first suffix cuts", {}, "pelu-a (b) (2)", "a"},
        PeerIdCase{"nothing after the prefix", {}, "pelu-", ""},
        // Over-long ids from the network are ignored.
        PeerIdCase{"over-long attribute skipped", {{"peer_id", kLong}, {"pid", "ok1"}}, "pelu-zz", "ok1"},
        PeerIdCase{"over-long attribute, name used", {{"peer_id", kLong}}, "pelu-zz", "zz"},
        PeerIdCase{"over-long name", {}, "pelu-" + kLong, ""},
        // So are ids with characters that no id has: they would only reach the log.
        PeerIdCase{"attribute with a line break skipped", {{"peer_id", "ab\ncd"}, {"pid", "ok1"}}, "pelu-zz", "ok1"},
        PeerIdCase{"attribute with a direction control, name used", {{"peer_id", "ab\u202Ecd"}}, "pelu-zz", "zz"},
        PeerIdCase{"name with a zero-width space", {}, "pelu-ab\u200Bcd", ""},
        PeerIdCase{
            "longest accepted", {{"peer_id", QString(128, QLatin1Char('e'))}}, "", QString(128, QLatin1Char('e'))}));

TEST(PeerRecordConversion, TrimsHostAndCleansAddresses)
{
    ServiceRecord record;
    record.name = QStringLiteral("pelu-ab12");
    record.hostName = QStringLiteral("  host.local ");
    // Trimming has to come before the duplicate check: only then do the first two entries collapse
    // into one. The empty text is dropped and the order is kept.
    record.hostAddresses = {" 10.0.0.2", "10.0.0.2", "", "fe80::1"};
    record.port = 4000;
    const DiscoveredPeerService service = MdnsPeerDiscoverySession::toDiscoveredPeerService(record);
    EXPECT_EQ(service.peerId, "ab12");
    EXPECT_EQ(service.host, "host.local");
    EXPECT_EQ(service.ips, (QStringList{"10.0.0.2", "fe80::1"}));
    EXPECT_EQ(service.port, 4000);
}

TEST(PeerRecordConversion, KeepsOnlyTextsThatAreIpAddresses)
{
    ServiceRecord record;
    record.hostAddresses = {
        "10.0.0.2", "evil.example; rm -rf /", "10.0.0.256", "fe80::1%eth0", "::ffff:10.0.0.3", "1.2.3", "2001:db8::5"};
    EXPECT_EQ(MdnsPeerDiscoverySession::toDiscoveredPeerService(record).ips,
              (QStringList{"10.0.0.2", "fe80::1%eth0", "::ffff:10.0.0.3", "2001:db8::5"}));
}

TEST(PeerRecordConversion, NoHostGivesEmptyHost)
{
    ServiceRecord record;
    EXPECT_EQ(MdnsPeerDiscoverySession::toDiscoveredPeerService(record).host, "");
}

struct RenameCase {
    QString name;
    QString next;
};

class AlternativeServiceName : public ::testing::TestWithParam<RenameCase> {};

TEST_P(AlternativeServiceName, CountsUpInTheParenthesisForm)
{
    EXPECT_EQ(dnssd::alternativeServiceName(GetParam().name), GetParam().next);
}

// Only a number in parentheses after some text is a counter, and it is raised as a number, so 9
// becomes 10. "(x)" is no number and " (2)" has nothing before it, so both get a new " (2)"
// appended.
INSTANTIATE_TEST_SUITE_P(Table, AlternativeServiceName,
                         ::testing::Values(RenameCase{"pelu-ab12", "pelu-ab12 (2)"},
                                           RenameCase{"pelu-ab12 (2)", "pelu-ab12 (3)"},
                                           RenameCase{"pelu-ab12 (9)", "pelu-ab12 (10)"},
                                           RenameCase{"pelu-ab12 (x)", "pelu-ab12 (x) (2)"},
                                           RenameCase{" (2)", " (2) (2)"}));

// Every renamed form still yields the announcing device's peer id.
TEST(AlternativeServiceName, RenamedInstanceKeepsItsPeerId)
{
    QString name = QStringLiteral("pelu-ab12");
    // Each round renames the previous result, so the suffix runs from (2) to (6) without piling
    // up.
    for (int i = 0; i < 5; ++i) {
        name = dnssd::alternativeServiceName(name);
        EXPECT_EQ(MdnsPeerDiscoverySession::_extractPeerIdFromServiceName(name), "ab12") << name.toStdString();
    }
}

} // namespace
} // namespace pelu
