#pragma once
// The record holders over the real core in this process, linked to a pelu-peer in the same
// network namespace.

#include "../e2e/peer_process.h"
#include "real_core_records.h"
#include "record_list_fixture.h"

#include <set>

namespace pelu::test {

class RealCorePeerFixture : public RecordListFixture {
protected:
    using S = core2host_entity::TransferStatus;

    void SetUp() override
    {
        RecordListFixture::SetUp();
        FFICallerFactory::instance().setCallerForTesting(nullptr); // the real core answers
    }

    // Starts the core and the peer with these arguments and links the two.
    void startLinked(const QStringList& peerArguments)
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(startCore(home.path()));
        ASSERT_TRUE(peer.start(peerHome.path(), peerArguments));
        const auto local = runToEnd(FFICallerFactory::instance().caller().getLocalPeerInfo({}));
        ASSERT_TRUE(local.second.isOk());
        localPeerId = QString::fromStdString(local.first->peerid());
        core2host::Request_ConnectPeerByLan connect;
        connect.set_remotepeerid(peer.peerId().toStdString());
        connect.set_port(peer.port());
        connect.add_iplist("127.0.0.1");
        ASSERT_TRUE(runToEnd(FFICallerFactory::instance().caller().connectPeerByLan(connect)).second.isOk());
        ASSERT_TRUE(peer.waitLine(QStringLiteral("^event connectedDeviceChanged"), 30s));
    }

    // The status of a row, or unknown while the list lacks it.
    template <typename Cubit> static S statusOf(const Cubit& cubit, uint64_t id)
    {
        const auto row = cubit.state().byId.value(id);
        return row ? row->record().status() : S::TRANSFER_STATUS_UNKNOWN;
    }
    // The first received id that the list shows and `known` does not hold.
    static uint64_t newTopId(const ReceiveRecordListCubit& cubit, const std::set<uint64_t>& known)
    {
        uint64_t found = 0;
        pumpUntil([&] {
            const auto& ids = *cubit.state().orderedIds;
            if (!ids.empty() && !known.contains(ids.front()))
                found = ids.front();
            return found != 0;
        });
        return found;
    }
    static bool accept(uint64_t id)
    {
        core2host::Request_AcceptReceiveFile request;
        request.set_transferid(id);
        return runToEnd(FFICallerFactory::instance().caller().acceptReceiveFile(request)).second.isOk();
    }

    QTemporaryDir home;
    QTemporaryDir peerHome;
    PeerProcess peer;
    QString localPeerId;
};

} // namespace pelu::test
