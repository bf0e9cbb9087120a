// Two cores in one process, the sender linked to the receiver, and the requests and waits
// that the transfer tests share.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core_harness.h"

namespace pelu::test {

using namespace std::chrono_literals;
using namespace core2host_entity;

// Every path below dir, relative, sorted.
inline QStringList listTree(const QString& dir)
{
    QStringList out;
    // Hidden and system entries are listed too, so a leftover dot file or a dangling link shows up
    // in a comparison. Linked folders are named but not entered, as FollowSymlinks is not set.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    // QDirIterator promises no order, so only the sorted list can be compared with an expected
    // one.
    out.sort();
    return out;
}

class TransferPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        core2host::InitCoreParams senderParams = pelu::test::initParams(homeA.path().toStdString(), "Sender");
        // The rate is read once, here, so a derived fixture has to set senderRate before it calls
        // this SetUp.
        senderParams.set_sendratelimit(senderRate);
        a = std::make_unique<RunningCore>(senderParams);
        b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
        idA = a->deviceId();
        idB = b->deviceId();
        const auto r = a->connectTo(*b);
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        // The OK above is the answer a gave; this waits until b too shows the link as connected,
        // so no test starts with only one side ready.
        ASSERT_TRUE(b->waitStatus(idA, CONNECTION_STATUS_CONNECTED));
        downloads = homeB.path() + QStringLiteral("/Downloads");
    }

    core2host::FFIResponse send(const QStringList& paths, const std::string& to = {},
                                std::chrono::milliseconds timeout = 15s)
    {
        return a->call(
            [&](auto& q) {
                auto* s = q.mutable_sendfile();
                s->set_destdeviceid(to.empty() ? idB : to);
                s->set_protocolversion(2);
                for (const QString& p : paths) {
                    auto* item = s->add_waitsenditems();
                    // A path that does not exist is not a folder either, so it goes out as a file
                    // item and it is left to the core to answer for it.
                    if (QFileInfo(p).isDir()) {
                        item->set_itemtype(WAIT_SEND_ITEM_TYPE_DIRECTORY);
                        item->mutable_directory()->set_absolutedirectorypath(p.toStdString());
                    } else {
                        item->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
                        item->mutable_file()->set_absolutefilepath(p.toStdString());
                    }
                }
            },
            timeout);
    }

    // The id of the next offer that reaches b.
    uint64_t offered(size_t fromEvent = 0)
    {
        const auto e = b->host.waitEvent([](const auto& ev) { return ev.has_newreceivedrecord(); }, 30s, fromEvent);
        // 0 stands for no offer within 30 seconds, so check the id before using it.
        return e ? e->newreceivedrecord().transferid() : 0;
    }

    static bool waitStatus(RunningCore& core, bool sent, uint64_t id, TransferStatus status,
                           std::chrono::milliseconds timeout = 30s)
    {
        // Each round of the poll is a full request to the core, not a look at shared memory.
        return pollUntil([&] { return statusOf(core, sent, id) == status; }, timeout);
    }

    static TransferStatus statusOf(RunningCore& core, bool sent, uint64_t id)
    {
        // An answer without a record does not fail here: protobuf getters fall back to defaults,
        // so the status reads as the enum's default value.
        if (sent)
            return core.call([&](auto& q) { q.mutable_getsendrecord()->set_transferid(id); })
                .getsendrecord()
                .sendrecord()
                .status();
        return core.call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
            .getreceiverecord()
            .receiverecord()
            .status();
    }

    SendRecord sentRecord(uint64_t id)
    {
        // Returned by value, because the getters only give references into the response.
        return a->call([&](auto& q) { q.mutable_getsendrecord()->set_transferid(id); }).getsendrecord().sendrecord();
    }

    ReceiveRecord receivedRecord(uint64_t id)
    {
        return b->call([&](auto& q) { q.mutable_getreceiverecord()->set_transferid(id); })
            .getreceiverecord()
            .receiverecord();
    }

    core2host::FFIResponse acceptAnswer(uint64_t id)
    {
        return b->call([&](auto& q) { q.mutable_acceptreceivefile()->set_transferid(id); });
    }

    core2host::FFIErrorCode accept(uint64_t id) { return b->code(acceptAnswer(id)); }

    // Bytes per second a sends at most (0: as fast as it goes); set before SetUp.
    qint64 senderRate = 0;
    // Members are destroyed in reverse order, so both cores are gone before their home folders are
    // removed. Keep the folders declared above the cores.
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QString downloads;
    std::unique_ptr<RunningCore> a;
    std::unique_ptr<RunningCore> b;
    std::string idA;
    std::string idB;
};

} // namespace pelu::test
