/*
 * Checks how the scheduler turns transfer items into preview paths: which items it answers without
 * a job, how many jobs it runs at once, what it remembers and what cancelling does. The tests
 * replace the real thumbnail maker with HeldBuilder, so that a job stays open until a test
 * finishes it and the counts in between can be read. pumpQueued() lets queued work run between
 * such steps. The last test covers the conversion from a transfer item to a preview entry on its
 * own.
 */
#include "records/detail_preview_scheduler.h"
#include "records_test_support.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pelu;
using namespace pelu::test;
using core2host::TransferItemDetail;

namespace {

// An item made with only a local path is found by remembers() under that path followed by a bar,
// such as "/m1.jpg|".
TransferItemDetail media(const QString& localPath, const QString& previewPath = {},
                         core2host::TransferMediaType type = core2host::TRANSFER_MEDIA_TYPE_IMAGE)
{
    TransferItemDetail item;
    item.set_localpath(localPath.toStdString());
    item.set_previewpath(previewPath.toStdString());
    item.set_mediatype(type);
    return item;
}

// A thumbnail maker whose jobs end when the test says.
struct HeldBuilder {
    // Gate and answer are shared pointers, so finishing the copy kept in calls also ends the wait
    // of the coroutine, which holds copies of the same pointers.
    struct Call {
        PreviewEntry entry;
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
        std::shared_ptr<QString> answer = std::make_shared<QString>();
        void finish(const QString& path)
        {
            *answer = path;
            // The answer is written before the gate opens, because the waiting coroutine reads it
            // as soon as it goes on.
            gate->open();
        }
    };
    std::vector<Call> calls;
    DetailPreviewScheduler::Builder builder()
    {
        // The builder refers to this object, so a HeldBuilder is declared before the scheduler
        // that uses it and is destroyed after it. Past the wait the coroutine touches only its own
        // locals, since a lambda's captures live in the closure and not in the coroutine's frame.
        return [this](PreviewEntry entry, QString) -> QCoro::Task<QString> {
            Call call{entry};
            calls.push_back(call);
            auto gate = call.gate;
            auto answer = call.answer;
            co_await gate->wait();
            co_return *answer;
        };
    }
};

} // namespace

TEST(DetailPreviewScheduler, AnswersAtOnceWithoutAJob)
{
    QTemporaryDir dir;
    const QString preview = dir.filePath("p.png");
    writeFile(preview, "x");
    HeldBuilder held;
    DetailPreviewScheduler scheduler(DetailPreviewScheduler::sessionIdFor(7), held.builder());
    EXPECT_EQ(scheduler.sessionId(), QStringLiteral("transfer_detail_7"));
    // An existing preview file is its own answer. Without a local path there is nothing to make a
    // picture from once the preview file is missing, and an item of unknown media type gets none.
    struct Case {
        TransferItemDetail item;
        QString answer;
    };
    const Case cases[] = {
        {media("/x.jpg", preview), preview},
        {media("", dir.filePath("gone.png")), ""},
        {media("/x.bin", "", core2host::TRANSFER_MEDIA_TYPE_UNKNOWN), ""},
    };
    for (const Case& c : cases) {
        QFuture<QString> f = scheduler.resolve(c.item);
        // Nothing is pumped before this check, so the answer has to be there when resolve()
        // returns.
        ASSERT_TRUE(f.isFinished());
        EXPECT_EQ(f.result(), c.answer);
    }
    EXPECT_TRUE(held.calls.empty());
    // Answers given without a job take no place in the memo.
    EXPECT_EQ(scheduler.memoSize(), 0);
}

TEST(DetailPreviewScheduler, ThreeAtATimeAndOneJobPerKey)
{
    HeldBuilder held;
    DetailPreviewScheduler scheduler(QStringLiteral("s"), held.builder());
    std::vector<QFuture<QString>> futures;
    for (int i = 0; i < 10; ++i)
        futures.push_back(scheduler.resolve(media(QStringLiteral("/m%1.jpg").arg(i))));
    // The eleventh request repeats the key of the first and joins its job, which is why 3 running
    // and 7 queued add up to 10.
    QFuture<QString> shared = scheduler.resolve(media(QStringLiteral("/m0.jpg")));
    pumpQueued();
    EXPECT_EQ(held.calls.size(), 3u);
    EXPECT_EQ(scheduler.running(), 3);
    EXPECT_EQ(scheduler.queued(), 7);

    held.calls[0].finish(QStringLiteral("/t0.png"));
    pumpQueued();
    ASSERT_TRUE(shared.isFinished());
    EXPECT_EQ(shared.result(), QStringLiteral("/t0.png"));
    EXPECT_EQ(futures[0].result(), QStringLiteral("/t0.png"));
    // The freed slot goes to the request that has waited longest, /m3.jpg.
    EXPECT_EQ(held.calls.size(), 4u);
    EXPECT_EQ(held.calls[3].entry.localPath, QStringLiteral("/m3.jpg"));
    EXPECT_EQ(scheduler.running(), 3);

    // A finished key answers from the memo without a job, "" included.
    held.calls[1].finish(QString());
    pumpQueued();
    QFuture<QString> again = scheduler.resolve(media(QStringLiteral("/m1.jpg")));
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(again.result(), QString());
    // The fifth call is /m4.jpg in the slot that /m1.jpg left, not a second job for /m1.jpg.
    EXPECT_EQ(held.calls.size(), 5u);

    // Calls 0 and 1 are done, so this goes on from 2. Finishing a call can start a queued job that
    // is appended to held.calls, so the size is read anew in each round and the wait covers a call
    // that has not been made yet.
    for (size_t i = 2; i < held.calls.size() || scheduler.running() > 0; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return held.calls.size() > i; }));
        held.calls[i].finish(QStringLiteral("/t.png"));
        pumpQueued();
    }
    EXPECT_EQ(held.calls.size(), 10u);
    for (const auto& f : futures)
        EXPECT_TRUE(f.isFinished());
}

TEST(DetailPreviewScheduler, CancelDropsQueuedJobsOnly)
{
    HeldBuilder held;
    DetailPreviewScheduler scheduler(QStringLiteral("s"), held.builder());
    std::vector<QFuture<QString>> futures;
    for (int i = 0; i < 5; ++i)
        futures.push_back(scheduler.resolve(media(QStringLiteral("/m%1.jpg").arg(i))));
    pumpQueued();
    scheduler.cancelPending();
    EXPECT_EQ(scheduler.queued(), 0);
    EXPECT_EQ(scheduler.running(), 3);
    // Requests 3 and 4 were still queued. Their futures finish with an empty answer instead of
    // hanging, and their keys are forgotten so that this answer is not taken for a real result
    // later.
    for (int i = 3; i < 5; ++i) {
        ASSERT_TRUE(futures[i].isFinished());
        EXPECT_EQ(futures[i].result(), QString());
        EXPECT_FALSE(scheduler.remembers(QStringLiteral("/m%1.jpg|").arg(i)));
    }
    EXPECT_TRUE(scheduler.remembers(QStringLiteral("/m0.jpg|")));
    held.calls[0].finish(QStringLiteral("/t0.png"));
    pumpQueued();
    EXPECT_EQ(futures[0].result(), QStringLiteral("/t0.png"));
    EXPECT_EQ(held.calls.size(), 3u); // nothing queued is started afterwards
    // A dropped key is asked again as a new job.
    scheduler.resolve(media(QStringLiteral("/m4.jpg")));
    pumpQueued();
    EXPECT_EQ(held.calls.size(), 4u);
    for (auto& call : held.calls)
        call.finish(QString());
    pumpQueued();
}

TEST(DetailPreviewScheduler, RemembersTheLast256Keys)
{
    HeldBuilder held;
    DetailPreviewScheduler scheduler(QStringLiteral("s"), held.builder());
    for (int i = 0; i < 256; ++i)
        scheduler.resolve(media(QStringLiteral("/m%1.jpg").arg(i)));
    scheduler.resolve(media(QStringLiteral("/m0.jpg"))); // a memo answer does not make it younger
    // A key is remembered from the moment it is asked for: no job has finished here and the memo
    // is already full.
    EXPECT_EQ(scheduler.memoSize(), 256);
    QFuture<QString> newest = scheduler.resolve(media(QStringLiteral("/m256.jpg")));
    EXPECT_EQ(scheduler.memoSize(), 256);
    // The 257th key pushes out the one that entered first, /m0.jpg, although it was asked for
    // again just before.
    EXPECT_FALSE(scheduler.remembers(QStringLiteral("/m0.jpg|")));
    EXPECT_TRUE(scheduler.remembers(QStringLiteral("/m1.jpg|")));
    // A forgotten key's job still completes the future handed out for it.
    pumpQueued();
    held.calls[0].finish(QStringLiteral("/t0.png"));
    pumpQueued();
    // The job of the forgotten /m0.jpg still held one of the three slots, so its end starts
    // /m3.jpg as the fourth call.
    EXPECT_EQ(held.calls.size(), 4u);
    // The queue is emptied first, so finishing the held calls starts no further jobs and
    // held.calls does not grow while the loop walks it.
    scheduler.cancelPending();
    for (auto& call : held.calls)
        call.finish(QString());
    pumpQueued();
    // /m256.jpg never reached the builder; it was cancelPending() that finished its future.
    EXPECT_TRUE(newest.isFinished());
}

TEST(DetailPreviewScheduler, AFailingJobAnswersEmpty)
{
    DetailPreviewScheduler scheduler(QStringLiteral("s"), [](PreviewEntry, QString) -> QCoro::Task<QString> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // is therefore kept in the task and appears where the task is awaited, not where the
        // builder is called.
        throw std::runtime_error("decoder");
        co_return QString();
    });
    QFuture<QString> f = scheduler.resolve(media(QStringLiteral("/m.jpg")));
    ASSERT_TRUE(pumpUntil([&] { return f.isFinished(); }));
    EXPECT_EQ(f.result(), QString());
    // A job that throws gives its slot back like one that ends normally.
    EXPECT_EQ(scheduler.running(), 0);
}

TEST(PreviewEntryFromTransferItem, Fields)
{
    QTemporaryDir dir;
    const QString local = dir.filePath("v.mov");
    writeFile(local, "x");
    TransferItemDetail item = media(local, QStringLiteral("/p.png"), core2host::TRANSFER_MEDIA_TYPE_VIDEO);
    item.set_fileid(9);
    item.set_name("v.mov");
    item.set_size(1234);
    item.set_sourcemediakind(core2host_entity::TRANSFER_MEDIA_KIND_IOS_LIVE_PHOTO);
    // This resource has the right role but no local path, so the search for the paired video has
    // to pass over it to the next one.
    auto* skipped = item.add_mediaresources();
    skipped->set_role(core2host_entity::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO);
    auto* paired = item.add_mediaresources();
    paired->set_role(core2host_entity::TRANSFER_MEDIA_RESOURCE_ROLE_PAIRED_VIDEO);
    paired->set_localpath("/pair.mov");

    const PreviewEntry entry = previewEntryFromTransferItem(item);
    EXPECT_EQ(entry.fileId, 9u);
    EXPECT_EQ(entry.name, QStringLiteral("v.mov"));
    EXPECT_EQ(entry.kind, PreviewEntryKind::video);
    EXPECT_EQ(entry.size, 1234);
    EXPECT_EQ(entry.previewPath, QStringLiteral("/p.png"));
    EXPECT_TRUE(entry.localAvailable);
    EXPECT_TRUE(entry.isLivePhoto);
    EXPECT_EQ(entry.pairedVideoPath, std::optional<QString>(QStringLiteral("/pair.mov")));

    // A dynamic photo counts as an image, and without a source media kind it is not a live photo.
    // Its file was never written, so it is not available locally.
    TransferItemDetail plain = media(dir.filePath("gone.jpg"), {}, core2host::TRANSFER_MEDIA_TYPE_DYNAMIC_PHOTO);
    const PreviewEntry other = previewEntryFromTransferItem(plain);
    EXPECT_EQ(other.kind, PreviewEntryKind::image);
    EXPECT_FALSE(other.localAvailable);
    EXPECT_FALSE(other.isLivePhoto);
    EXPECT_FALSE(other.pairedVideoPath.has_value());
}
