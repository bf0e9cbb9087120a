// Cards and item pages over the real core in this process of what a pelu-peer in the same
// network namespace sends: pictures sent as plain files count as media by their extension.
#include "../e2e/peer_process.h"
#include "files/media_grid_layout.h"
#include "real_core_records.h"
#include "record_list_fixture.h"
#include "records/transfer_card_view.h"

#include <QDir>
#include <QFile>

#include <set>

namespace pelu {
namespace {

using namespace pelu::test;
using namespace std::chrono_literals;
using S = core2host_entity::TransferStatus;

class RecordsPicturesTest : public RecordListFixture {
protected:
    void SetUp() override
    {
        RecordListFixture::SetUp();
        FFICallerFactory::instance().setCallerForTesting(nullptr); // the real core answers
    }

    static S statusOf(const ReceiveRecordListCubit& cubit, uint64_t id)
    {
        const auto row = cubit.state().byId.value(id);
        return row ? row->record().status() : S::TRANSFER_STATUS_UNKNOWN;
    }
    // The first received id that the list shows and `known` does not hold.
    uint64_t newTopId(const ReceiveRecordListCubit& cubit, const std::set<uint64_t>& known)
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
    bool accept(uint64_t id)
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

struct PictureCase {
    const char* name;
    QStringList files; // sent as plain files, as any peer that does not mark its media
    int tiles;
    int mediaTotal;
    int overlay; // the count on the fourth tile, 0 for none
    int fileRows;
    int moreFiles;
};

// A peer's pictures sent as plain files count as media on the card and on the detail page's
// tabs by their extension; every tab lists what its count says.
TEST_F(RecordsPicturesTest, PicturesSentAsPlainFilesCountAsMedia)
{
    ASSERT_TRUE(startCore(home.path()));
    ASSERT_TRUE(peer.start(peerHome.path(), {QStringLiteral("--name"), QStringLiteral("Peer")}));
    const auto local = runToEnd(FFICallerFactory::instance().caller().getLocalPeerInfo({}));
    ASSERT_TRUE(local.second.isOk());
    localPeerId = QString::fromStdString(local.first->peerid());
    core2host::Request_ConnectPeerByLan connect;
    connect.set_remotepeerid(peer.peerId().toStdString());
    connect.set_port(peer.port());
    connect.add_iplist("127.0.0.1");
    ASSERT_TRUE(runToEnd(FFICallerFactory::instance().caller().connectPeerByLan(connect)).second.isOk());
    ASSERT_TRUE(peer.waitLine(QStringLiteral("^event connectedDeviceChanged"), 30s));

    ReceiveRecordListCubit list(ads.get());
    auto init = list.init();
    ASSERT_TRUE(pumpUntil([&] { return list.status() == RecordListStatus::loaded; }));

    auto named = [](const char* pattern, int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << QString::fromLatin1(pattern).arg(i, 2, 10, QLatin1Char('0'));
        return names;
    };
    const PictureCase cases[] = {
        {"thirty pictures", named("IMG_%1.JPG", 30), 4, 30, 26, 0, 0},
        {"two pictures and five texts", named("IMG_%1.jpg", 2) + named("note-%1.txt", 5), 2, 2, 0, 3, 2},
        // A video without a cover has no picture to show: counted, without a tile.
        {"a video and two TIFF scans", QStringList{"clip.mov", "scan-1.tiff", "scan-2.tiff"}, 0, 1, 0, 2, 0},
    };
    std::set<uint64_t> known;
    int round = 0;
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir folder(peerHome.filePath(QStringLiteral("round-%1").arg(++round)));
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
        QStringList paths;
        for (const QString& name : c.files) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(1024, 'p')) == 1024);
            paths << jsonQuoted(folder.filePath(name));
        }
        const auto sent =
            peer.command(QStringLiteral("send %1 --to %2").arg(paths.join(QLatin1Char(' ')), localPeerId));
        ASSERT_TRUE(sent && sent->startsWith(QStringLiteral("ok send"))) << (sent ? sent->toStdString() : "");
        const uint64_t id = newTopId(list, known);
        ASSERT_NE(id, 0u);
        known.insert(id);
        ASSERT_TRUE(accept(id));
        ASSERT_TRUE(pumpUntil([&] { return statusOf(list, id) == S::TRANSFER_STATUS_COMPLETED; }, 60000));
        ASSERT_TRUE(pumpUntil([&] { return list.state().byId.value(id)->record().has_receiverfilecontext(); }));

        const TransferPreviewSectionView card =
            buildTransferPreviewSection(list.state().byId.value(id)->previewData.get());
        EXPECT_EQ(card.media.size(), c.tiles);
        EXPECT_EQ(card.mediaTotal, c.mediaTotal);
        EXPECT_EQ(card.media.size() == 4 ? MediaGridLayout::hiddenCount(4, false, 4, card.mediaTotal) : 0, c.overlay);
        EXPECT_EQ(card.files.size(), c.fileRows);
        EXPECT_EQ(card.fileRemaining, c.moreFiles);

        // The detail page's tabs: each category lists as many items as its count says.
        for (const auto category :
             {core2host::TRANSFER_CONTENT_CATEGORY_MEDIA, core2host::TRANSFER_CONTENT_CATEGORY_FILE}) {
            core2host::Request_PageTransferItems request;
            request.set_transferid(id);
            request.set_category(category);
            request.set_pagesize(50);
            const auto page = runToEnd(FFICallerFactory::instance().caller().pageTransferItems(request));
            ASSERT_TRUE(page.second.isOk());
            const uint32_t count = category == core2host::TRANSFER_CONTENT_CATEGORY_MEDIA ? page.first->mediacount()
                                                                                          : page.first->filecount();
            EXPECT_EQ(uint32_t(page.first->items_size()), count) << "category " << category;
            EXPECT_EQ(count,
                      uint32_t(category == core2host::TRANSFER_CONTENT_CATEGORY_MEDIA ? c.mediaTotal
                                                                                      : c.fileRows + c.moreFiles))
                << "category " << category;
        }
    }
    auto closing = list.close();
}

} // namespace
} // namespace pelu
