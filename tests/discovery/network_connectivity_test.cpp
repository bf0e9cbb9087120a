// Kinds of network from the interfaces.
#include "discovery/network_connectivity.h"

#include <QNetworkInterface>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using Kind = NetworkConnectivityKind;

// One row of the table below: type, name and wireless are handed to interfaceKind together, and
// kind is the answer expected. The rows show that the reported type alone does not decide:
// Ethernet gives ethernet for eth0, wifi for wlp2s0 with the wireless flag set, and bluetooth for
// bnep0.
struct KindCase {
    QNetworkInterface::InterfaceType type;
    const char* name;
    bool wireless;
    Kind kind;
};

// GoogleTest finds this through the namespace of KindCase, so the two must stay together; a
// failing row is then printed by its interface name.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class InterfaceKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(InterfaceKinds, MapsTypeAndName)
{
    EXPECT_EQ(interfaceKind(GetParam().type, QString::fromLatin1(GetParam().name), GetParam().wireless),
              GetParam().kind);
}

// wwan0 and wg0 share the type Unknown and the same flag, so the name has to tell mobile from vpn.
INSTANTIATE_TEST_SUITE_P(Table, InterfaceKinds,
                         ::testing::Values(KindCase{QNetworkInterface::Ethernet, "eth0", false, Kind::ethernet},
                                           KindCase{QNetworkInterface::Ethernet, "veth1", false, Kind::ethernet},
                                           KindCase{QNetworkInterface::Ethernet, "wlp2s0", true, Kind::wifi},
                                           KindCase{QNetworkInterface::Wifi, "wlan0", false, Kind::wifi},
                                           KindCase{QNetworkInterface::Ethernet, "bnep0", false, Kind::bluetooth},
                                           KindCase{QNetworkInterface::Unknown, "wwan0", false, Kind::mobile},
                                           KindCase{QNetworkInterface::Virtual, "tun0", false, Kind::vpn},
                                           KindCase{QNetworkInterface::Unknown, "wg0", false, Kind::vpn},
                                           KindCase{QNetworkInterface::Ppp, "ppp0", false, Kind::other}));

TEST(Connectivity, KindNamesAndLists)
{
    // The text keeps the order of the list.
    EXPECT_EQ(toString(QList<Kind>{Kind::wifi, Kind::none}), "[wifi, none]");
    EXPECT_EQ(toString(Kind::satellite), "satellite");
}

// Run in a namespace of its own with only loopback up: there is no usable network.
TEST(SystemConnectivity, LoopbackAloneIsNone)
{
    // Declared before the task, so the monitor outlives the check that runs on it.
    SystemNetworkConnectivityMonitor monitor;
    auto task = monitor.checkConnectivity();
    const QList<Kind> kinds = QCoro::waitFor(task);
    EXPECT_EQ(kinds, QList<Kind>{Kind::none});
}

} // namespace
} // namespace pelu
