// Card decisions: which card a status draws and its texts, sizes, progress, remaining time,
// the preview section and the reveal curve.
#include "files/file_types.h"
#include "i18n/translations.h"
#include "records/transfer_card_view.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelu {
namespace {

namespace e = core2host_entity;
using C = TransferPreviewCardContext;
using A = TransferCardAction;
using K = TransferCardKind;
using S = TransferStatusColor;

// Built on first use and kept in a static, so the reference holds for the whole run and the tests
// share one set of texts.
const Translations& en()
{
    static const auto tr = buildSync(AppLocale::en);
    return *tr;
}

// Sets the status alone, with no pause or failure details, so the cards fall back to their general
// texts, such as "Paused" and "Receive failed".
TransferCardInput input(e::TransferStatus status)
{
    return TransferCardInput{int(status), std::nullopt, {}, std::nullopt};
}

struct CardCase {
    bool receive;
    e::TransferStatus status;
    K kind;
    C context;
    QString icon;
    S color;
    QString title;
    QString subtitle;
    A first;
    A second;
    // 12 for a completed receive, 8 in the other rows.
    int gap;
    // Paused cards keep the progress row but lose the speed, which goes with transferring alone.
    bool progress;
    bool speed;
    bool muted;
};

// Covers six statuses on both sides, twelve rows in all. The side picks the view function, and the
// same status can differ by side: a pending send offers cancelSend, a pending receive no action.
TEST(TransferCards, eachStatusDrawsItsCard)
{
    const CardCase cases[] = {
        {true, e::TRANSFER_STATUS_PENDING, K::pending, C::receiveWaiting, "", S::waiting, "", "", A::none, A::none, 8,
         false, false, false},
        {true, e::TRANSFER_STATUS_TRANSFERRING, K::transferring, C::receiveTransferring, "refresh-cw", S::active,
         "Receiving", "", A::pauseReceive, A::stopReceive, 8, true, true, false},
        {true, e::TRANSFER_STATUS_PAUSED, K::paused, C::receivePaused, "pause", S::waiting, "Transfer paused", "Paused",
         A::resumeReceive, A::stopReceivePaused, 8, true, false, false},
        {true, e::TRANSFER_STATUS_COMPLETED, K::completed, C::receiveCompleted, "circle-check", S::success, "Received",
         "", A::none, A::none, 12, false, false, false},
        {true, e::TRANSFER_STATUS_FAILED, K::failed, C::receiveFailed, "shield-ban", S::error, "Receive failed", "",
         A::none, A::none, 8, false, false, false},
        {true, e::TRANSFER_STATUS_CANCELLED, K::canceled, C::receiveCanceled, "circle-x", S::waiting, "Canceled",
         "Transfer canceled", A::none, A::none, 8, false, false, true},
        {false, e::TRANSFER_STATUS_PENDING, K::pending, C::sendWaiting, "hourglass", S::waiting, "Waiting to send",
         "Waiting for receiver confirmation", A::cancelSend, A::none, 8, false, false, false},
        {false, e::TRANSFER_STATUS_TRANSFERRING, K::transferring, C::sendTransferring, "refresh-cw", S::active,
         "Sending", "", A::pauseSend, A::stopSend, 8, true, true, false},
        {false, e::TRANSFER_STATUS_PAUSED, K::paused, C::sendPaused, "pause", S::waiting, "Sending paused", "Paused",
         A::resumeSend, A::stopSendPaused, 8, true, false, false},
        {false, e::TRANSFER_STATUS_COMPLETED, K::completed, C::sendCompleted, "circle-check", S::success, "Sent", "",
         A::none, A::none, 8, false, false, false},
        {false, e::TRANSFER_STATUS_FAILED, K::failed, C::sendFailed, "shield-ban", S::error, "Send failed", "", A::none,
         A::none, 8, false, false, false},
        {false, e::TRANSFER_STATUS_CANCELLED, K::canceled, C::sendCanceled, "circle-x", S::waiting, "Canceled",
         "Transfer canceled", A::none, A::none, 8, false, false, true},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.receive ? "receive " : "send ") << e::TransferStatus_Name(c.status));
        const TransferCardView v =
            c.receive ? receiveCardView(input(c.status), en()) : sendCardView(input(c.status), en());
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.context, c.context);
        // Icon, colour and texts are not compared for a receive card that is waiting, so the empty
        // strings in that row say nothing about them. Its kind, context, actions and gap are still
        // checked.
        if (c.kind != K::pending || !c.receive) {
            EXPECT_EQ(v.statusIcon, c.icon);
            EXPECT_EQ(v.statusColor, c.color);
            EXPECT_EQ(v.title, c.title);
            EXPECT_EQ(v.subtitle, c.subtitle);
        }
        EXPECT_EQ(v.firstAction, c.first);
        EXPECT_EQ(v.secondAction, c.second);
        EXPECT_EQ(v.gapAboveTail, c.gap);
        EXPECT_EQ(v.showProgress, c.progress);
        EXPECT_EQ(v.showSpeed, c.speed);
        EXPECT_EQ(v.mutedTitle, c.muted);
    }
}

TEST(TransferCards, unknownStatusesDrawNothingAndNameTheirLine)
{
    // The status is a plain int, so numbers that have no card can get in; they must give kind
    // none, not an error.
    for (int status : {0, 7, 99}) {
        EXPECT_EQ(receiveCardView({status}, en()).kind, K::none);
        EXPECT_EQ(sendCardView({status}, en()).kind, K::none);
    }
    EXPECT_EQ(unsupportedCardText(0), QStringLiteral("传输实体处于未知状态"));
    EXPECT_EQ(unsupportedCardText(42), QStringLiteral("传输实体状态不存在"));
    // Here an unknown status throws, where the card views return none. A try block is used because
    // the message is compared too; FAIL covers the case that nothing is thrown.
    try {
        receiveTransferPreviewCardContext(e::TRANSFER_STATUS_UNKNOWN);
        FAIL() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Unsupported receive transfer status: TRANSFER_STATUS_UNKNOWN");
    }
    EXPECT_THROW(sendTransferPreviewCardContext(e::TRANSFER_STATUS_UNKNOWN), std::logic_error);
}

TEST(TransferCards, inProgressContexts)
{
    // Waiting and paused count as in progress along with transferring; completed, failed and
    // canceled do not, on either side.
    for (C c : {C::sendWaiting, C::sendTransferring, C::sendPaused, C::receiveWaiting, C::receiveTransferring,
                C::receivePaused})
        EXPECT_TRUE(isInProgressContext(c));
    for (C c :
         {C::sendCompleted, C::sendFailed, C::sendCanceled, C::receiveCompleted, C::receiveFailed, C::receiveCanceled})
        EXPECT_FALSE(isInProgressContext(c));
}

// The same pause reads differently on each side. With a manual reason and
// TRANSFER_PAUSED_BY_RECEIVER the receiver sees "Paused by you" and the sender "Paused by the
// other device". Without a manual reason, or with pausedBy empty, both see "Paused".
TEST(TransferCards, pausedReasonBySide)
{
    struct Case {
        std::optional<e::TransferPausedReason> reason;
        QString by;
        QString receive;
        QString send;
    } cases[] = {
        {e::TRANSFER_PAUSED_REASON_MANUAL, "TRANSFER_PAUSED_BY_RECEIVER", "Paused by you",
         "Paused by the other device"},
        {e::TRANSFER_PAUSED_REASON_MANUAL, "TRANSFER_PAUSED_BY_SENDER", "Paused by the other device", "Paused by you"},
        {e::TRANSFER_PAUSED_REASON_MANUAL, "", "Paused", "Paused"},
        {e::TRANSFER_PAUSED_REASON_UNKNOWN, "TRANSFER_PAUSED_BY_SENDER", "Paused", "Paused"},
        {std::nullopt, "TRANSFER_PAUSED_BY_SENDER", "Paused", "Paused"},
    };
    for (const Case& c : cases) {
        TransferCardInput in = input(e::TRANSFER_STATUS_PAUSED);
        in.pausedReason = c.reason;
        in.pausedBy = c.by;
        EXPECT_EQ(receivePausedReasonText(in, en()), c.receive) << c.by.toStdString();
        EXPECT_EQ(sendPausedReasonText(in, en()), c.send) << c.by.toStdString();
        EXPECT_EQ(receiveCardView(in, en()).subtitle, c.receive);
    }
}

// A missing or modified file reads the same on both sides. Corrupted data and write errors have
// their own text for the receiver, while the sender gets "Send failed", as with an unknown or
// absent reason.
TEST(TransferCards, failureTextByReason)
{
    struct Case {
        std::optional<e::TransferFailedReason> reason;
        QString receive;
        QString send;
    } cases[] = {
        {e::TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND, "File not found", "File not found"},
        {e::TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED, "File was modified", "File was modified"},
        {e::TRANSFER_FAILED_REASON_DATA_CORRUPTED, "File is corrupted", "Send failed"},
        {e::TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, "No write permission", "Send failed"},
        {e::TRANSFER_FAILED_REASON_UNKNOWN, "Receive failed", "Send failed"},
        {std::nullopt, "Receive failed", "Send failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(receiveFailedText(c.reason, en()), c.receive);
        EXPECT_EQ(sendFailedText(c.reason, en()), c.send);
    }
}

// Times are cut down to whole units, not rounded: 59999 ms is 59s and 3599999 ms is 59m. The unit
// changes at exactly 60000 and 3600000. Zero and less give an empty text, but 999 ms still gives
// "0s remaining". The bool argument must make no difference for these times.
TEST(TransferCards, remainingTimeAtItsEdges)
{
    struct Case {
        int64_t ms;
        QString text;
    } cases[] = {
        {0, ""},
        {-5, ""},
        {999, "0s remaining"},
        {59999, "59s remaining"},
        {60000, "1m remaining"},
        {3599999, "59m remaining"},
        {3600000, "1h remaining"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remainingTimeText(c.ms, true, en()), c.text) << c.ms;
        EXPECT_EQ(remainingTimeText(c.ms, false, en()), c.text) << c.ms;
    }
}

// The unit is picked before rounding, so 1048575 bytes, one short of 1 MB, stay in KB and print as
// 1024.0. The two formats agree below 1 GB and part there, where the preview has two decimals:
// 1610612736 bytes are "1.5 GB" or "1.50 GB".
TEST(TransferCards, sizeTexts)
{
    struct Case {
        int64_t bytes;
        QString progress;
        QString preview;
    } cases[] = {
        {0, "0 B", "0 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1.0 KB", "1.0 KB"},
        {1048575, "1024.0 KB", "1024.0 KB"},
        {1073741823, "1024.0 MB", "1024.0 MB"},
        {1073741824, "1.0 GB", "1.00 GB"},
        {1610612736, "1.5 GB", "1.50 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatProgressSize(c.bytes), c.progress) << c.bytes;
        EXPECT_EQ(formatPreviewSize(c.bytes), c.preview) << c.bytes;
    }
}

// A total of zero gives 0 percent instead of a division by zero. More done than the total, 9 of 8,
// is capped at 100 percent and ratio 1, while the detail keeps the real sizes. Halves round up: 1
// of 8 is 12.5 and shows 13, 3 of 8 is 37.5 and shows 38.
TEST(TransferCards, progressRow)
{
    struct Case {
        // A speed of 0 stays out of the detail even when showSpeed is true; with showSpeed false a
        // speed of 1048576 stays out as well.
        int64_t done, total, speed;
        QString remaining;
        bool showSpeed;
        int percent;
        double ratio;
        QString detail;
    } cases[] = {
        {0, 0, 0, "", true, 0, 0, "0 B / 0 B"},
        {9, 8, 0, "", true, 100, 1, "9 B / 8 B"},
        {1, 8, 0, "", true, 13, 0.125, "1 B / 8 B"},
        {3, 8, 0, "", true, 38, 0.375, "3 B / 8 B"},
        {5242880, 10485760, 1048576, "5s remaining", true, 50, 0.5, "5.0 MB / 10.0 MB · 1.0 MB/s · 5s remaining"},
        {5242880, 10485760, 1048576, "", false, 50, 0.5, "5.0 MB / 10.0 MB"},
    };
    for (const Case& c : cases) {
        const TransferProgressView v = transferProgressView(c.done, c.total, c.speed, c.remaining, c.showSpeed);
        EXPECT_EQ(v.percent, c.percent) << c.done << "/" << c.total;
        EXPECT_DOUBLE_EQ(v.ratio, c.ratio);
        EXPECT_EQ(v.detail, c.detail);
    }
}

// The halo starts at 0, is full at 0.5 and still full at about 0.744, then is gone at 1 and stays
// gone for inputs past the end.
TEST(TransferCards, revealCurve)
{
    EXPECT_DOUBLE_EQ(focusRevealHaloOpacity(0), 0);
    EXPECT_DOUBLE_EQ(focusRevealHaloOpacity(0.5), 1);
    EXPECT_DOUBLE_EQ(focusRevealHaloOpacity(0.7439024390243902), 1);
    EXPECT_NEAR(focusRevealHaloOpacity(1), 0, 1e-12);
    EXPECT_NEAR(focusRevealHaloOpacity(2), 0, 1e-12);
    EXPECT_GT(focusRevealHaloOpacity(0.05), 0.5); // eased out: quick rise
    // The offset starts at 0, is 1.8 at 0.11, returns to 0 at 0.22, twice that time, and is still
    // 0 at 0.9.
    EXPECT_DOUBLE_EQ(focusRevealArrivalOffset(0), 0);
    EXPECT_NEAR(focusRevealArrivalOffset(0.11), 1.8, 1e-12);
    EXPECT_DOUBLE_EQ(focusRevealArrivalOffset(0.22), 0);
    EXPECT_DOUBLE_EQ(focusRevealArrivalOffset(0.9), 0);
}

TEST(TransferCards, loadMoreNearTheEndOrWhenTheViewIsNotFull)
{
    struct Case {
        // What is left to scroll is content - view - y: 5000 - 600 - 4120 = 280 loads, while y
        // 4119 leaves 281 and does not. For 300 in a view of 600 the result is -300, so a short
        // list loads without any scrolling.
        double content, view, y;
        // hasMore and loaded must be true and loadingMore false, however near the end is;
        // otherwise a short list would ask again while a load is still running.
        bool hasMore, loadingMore, loaded, expected;
    } cases[] = {
        {5000, 600, 0, true, false, true, false},    // far from the end
        {5000, 600, 4120, true, false, true, true},  // exactly 280 left
        {5000, 600, 4119, true, false, true, false}, // 281 left
        {300, 600, 0, true, false, true, true},      // does not fill the view
        {300, 600, 0, false, false, true, false},    // nothing more
        {300, 600, 0, true, true, true, false},      // already loading more
        {300, 600, 0, true, false, false, false},    // first load or error
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldLoadMoreRecords(c.content, c.view, c.y, c.hasMore, c.loadingMore, c.loaded), c.expected)
            << c.content << " " << c.view << " " << c.y;
}

// In the first result the 3 and the 7 add up to the 10 entries. True as the second argument gives
// all 10 with nothing left over, and so does a list of 2, which is short enough. False as the
// fourth argument gives all 5 although the third is 0.
TEST(TransferCards, expandPolicy)
{
    const TransferExpandPolicy p = kCardExpandPolicy;
    EXPECT_EQ(p.compute(10, false, 6), (TransferExpandComputed{3, 2, 7}));
    EXPECT_EQ(p.compute(10, true, 6), (TransferExpandComputed{10, 0, 0}));
    EXPECT_EQ(p.compute(2, false, 3), (TransferExpandComputed{2, 0, 0}));
    // As the section calls it: everything shown, nothing hidden.
    EXPECT_EQ(p.compute(5, false, 0, false), (TransferExpandComputed{5, 0, 0}));
}

// Local path and availability are left alone, so an entry is not received until a test sets them.
// The default size of 10 turns up again in the folder row's id.
PreviewEntry entry(uint64_t id, QString name, PreviewEntryKind kind, QString preview = {}, int64_t size = 10)
{
    PreviewEntry e;
    e.fileId = id;
    e.name = std::move(name);
    e.kind = kind;
    e.previewPath = std::move(preview);
    e.size = size;
    return e;
}

TEST(TransferCards, previewSection)
{
    using K2 = PreviewEntryKind;
    // Only media with a picture get a tile: the sender's cover, or a received image itself. A
    // photo not yet received and a video without a cover get none; the total still counts them.
    {
        auto received = [](PreviewEntry e, QString local) {
            e.localPath = std::move(local);
            e.localAvailable = true;
            return e;
        };
        // a.jpg has no cover but is received, so its own path is used; b.jpg has neither; c.mp4 is
        // received, but a video file is no picture; d.jpg has both, and the cover wins.
        auto data =
            PreviewData::make({received(entry(1, "a.jpg", K2::image), "/in/a.jpg"), entry(2, "b.jpg", K2::image),
                               received(entry(3, "c.mp4", K2::video), "/in/c.mp4"),
                               received(entry(4, "d.jpg", K2::image, "/cover/d.png"), "/in/d.jpg")},
                              4, 4, 0, 0);
        const auto v = buildTransferPreviewSection(data.get());
        EXPECT_FALSE(v.empty());
        ASSERT_EQ(v.media.size(), 2);
        QStringList pictures, ids, names;
        for (const QVariant& tile : v.media) {
            pictures << tile.toMap().value("previewPath").toString();
            ids << tile.toMap().value("id").toString();
            names << tile.toMap().value("name").toString();
        }
        EXPECT_EQ(pictures, (QStringList{"/in/a.jpg", "/cover/d.png"}));
        // Tile ids are positions among the tiles, not file ids: d.jpg has file id 4 and tile id 1.
        EXPECT_EQ(ids, (QStringList{"0", "1"}));
        EXPECT_EQ(names, (QStringList{"a.jpg", "d.jpg"}));
        EXPECT_EQ(v.mediaTotal, 4);
    }
    // Three media without a picture and nothing else: the section shows nothing.
    {
        // The pointer from make lasts to the end of this statement while v is read afterwards, so
        // the section must not point into that data.
        auto v = buildTransferPreviewSection(
            PreviewData::make(
                {entry(1, "a.jpg", K2::image), entry(2, "b.jpg", K2::image), entry(3, "c.mov", K2::video)}, 3, 3, 0, 0)
                .get());
        EXPECT_TRUE(v.empty());
    }
    // Six previewed media: the grid gets all with the total; the grid shows four and "+2".
    {
        QList<PreviewEntry> media;
        for (int i = 0; i < 6; ++i)
            media.push_back(entry(i, QStringLiteral("m%1.jpg").arg(i), K2::image, QStringLiteral("/p%1").arg(i)));
        auto v = buildTransferPreviewSection(PreviewData::make(media, 6, 6, 0, 0).get());
        EXPECT_EQ(v.mediaTotal, 6);
        ASSERT_EQ(v.media.size(), 6);
        EXPECT_EQ(v.media[3].toMap().value("id").toString(), "3");
    }
    // Ten media counted, two previewed: two tiles, the total stays 10.
    {
        auto v = buildTransferPreviewSection(
            PreviewData::make({entry(1, "a.jpg", K2::image, "/a"), entry(2, "b.mov", K2::video, "/b")}, 10, 10, 0, 0)
                .get());
        ASSERT_EQ(v.media.size(), 2);
        // A video that has a cover gets a tile, unlike c.mp4 above, and keeps a flag that tells it
        // from a photo.
        EXPECT_TRUE(v.media[1].toMap().value("isVideo").toBool());
        EXPECT_EQ(v.media[1].toMap().value("id").toString(), "1");
    }
    // Five files of twelve: five rows and seven more; a folder of one with count 0: no more row.
    {
        QList<PreviewEntry> items;
        for (int i = 0; i < 5; ++i)
            items.push_back(entry(10 + i, QStringLiteral("f%1.pdf").arg(i), K2::file, {}, 1536));
        items.push_back(entry(20, "photos", K2::directory));
        // fileRemaining is the file count less the rows, 12 - 5 = 7. The folder count of 0 is
        // below the one folder listed, and the result stays at 0 instead of falling to -1.
        auto v = buildTransferPreviewSection(PreviewData::make(items, 13, 0, 12, 0).get());
        ASSERT_EQ(v.files.size(), 5);
        EXPECT_EQ(v.fileRemaining, 7);
        ASSERT_EQ(v.folders.size(), 1);
        EXPECT_EQ(v.folderRemaining, 0);
        const QVariantMap row = v.files[0].toMap();
        // A row id joins file id, name, size in bytes and the folder flag. The size text is 1536 /
        // 1024 = 1.5 KB.
        EXPECT_EQ(row.value("id").toString(), "10:f0.pdf:1536:false");
        EXPECT_EQ(row.value("sizeText").toString(), "1.5 KB");
        EXPECT_EQ(v.folders[0].toMap().value("id").toString(), "20:photos:10:true");
        EXPECT_EQ(v.folders[0].toMap().value("kind").toInt(), 0); // directory
        EXPECT_TRUE(v.folders[0].toMap().value("entry").toMap().value("isDirectory").toBool());
    }
    EXPECT_EQ(en().transferPreview().moreFiles({.count = 7}), "7 more files");
}

} // namespace
} // namespace pelu
