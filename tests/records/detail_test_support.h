/*
 * Puts a detail page state on top of a core caller that leaves each page request open, so that a
 * test decides when and in what order replies arrive. A test calls start(), gets the oldest
 * request from take() and passes it with a PageReply to answer(), after which the rows, toasts,
 * menus and recorded actions can be checked. The harness replaces the process-wide caller and
 * toast sink while it lives, so two of them must not overlap.
 */
#pragma once

// Builders and a held core caller for the detail page tests.

#include "fake_ffi_caller.h"
#include "foundation/toast_sink.h"
#include "records/transfer_detail_page_state.h"
#include "records_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

namespace pelu::test {

using core2host::Request_PageTransferItems;
using core2host::Response_PageTransferItems;
using core2host::TransferItemDetail;

inline TransferItemDetail fileItem(const std::string& path, uint64_t fileId = 0, uint64_t size = 100)
{
    TransferItemDetail item;
    item.set_nodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
    item.set_relativepath(path);
    // Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, so "a.txt" is kept whole
    // while "d/a.txt" becomes "a.txt".
    item.set_name(path.substr(path.find_last_of('/') + 1));
    item.set_fileid(fileId);
    item.set_size(size);
    return item;
}

inline TransferItemDetail folderItem(const std::string& path, uint64_t fileCount = 0)
{
    TransferItemDetail item = fileItem(path);
    item.set_nodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    // fileItem() has filled in its default size of 100, which a folder must not keep.
    item.set_size(0);
    item.set_directoryfilecount(fileCount);
    return item;
}

inline TransferItemDetail mediaItem(const std::string& path, const QString& localPath = {},
                                    const QString& previewPath = {},
                                    core2host::TransferMediaType type = core2host::TRANSFER_MEDIA_TYPE_IMAGE)
{
    TransferItemDetail item = fileItem(path);
    item.set_nodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_MEDIA);
    item.set_mediatype(type);
    item.set_localpath(localPath.toStdString());
    item.set_previewpath(previewPath.toStdString());
    return item;
}

// Nothing here is worked out from items: a test sets the counts, the next offset and hasMore
// itself and can thus describe a page of a much larger transfer.
struct PageReply {
    std::vector<TransferItemDetail> items;
    uint32_t nextOffset = 0;
    bool hasMore = false;
    core2host::TransferContentCategory category = core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN;
    uint32_t media = 0, files = 0, folders = 0;
    core2host::TransferDetailDirection direction = core2host::TRANSFER_DETAIL_DIRECTION_SEND;
    core2host_entity::TransferStatus status = core2host_entity::TRANSFER_STATUS_COMPLETED;

    Response_PageTransferItems message() const
    {
        Response_PageTransferItems r;
        for (const auto& item : items)
            *r.add_items() = item;
        r.set_nextoffset(nextOffset);
        r.set_hasmore(hasMore);
        r.set_category(category);
        r.set_mediacount(media);
        r.set_filecount(files);
        r.set_directorycount(folders);
        r.set_direction(direction);
        r.set_transferstatus(status);
        return r;
    }
};

// The page state over a core caller whose PageTransferItems calls wait until answered, with
// toasts and the outside actions recorded.
class DetailPageHarness {
public:
    using Pending = PendingCall<Request_PageTransferItems, Response_PageTransferItems>;

    struct Actions final : TransferDetailActions {
        QStringList opened;
        QStringList copied;
        QList<std::pair<QString, bool>> revealed;
        DesktopFileRevealResult revealResult = DesktopFileRevealResult::success;
        QCoro::Task<void> openFile(QString path, QObject*) override
        {
            opened << path;
            co_return;
        }
        QCoro::Task<DesktopFileRevealResult> reveal(QString path, bool isDirectory) override
        {
            revealed.append({path, isDirectory});
            co_return revealResult;
        }
        // Unlike the other actions this one looks at the real disk, so a path exists only if the
        // test has written it.
        QCoro::Task<bool> pathExists(QString path) override { co_return QFileInfo::exists(path); }
        void copyText(const QString& text) override { copied << text; }
    };

    testing::FakeFFICaller caller;
    std::deque<Pending> pending;
    std::vector<std::pair<QString, ToastSinkKind>> toasts;
    std::unique_ptr<TransferDetailPageState> state = std::make_unique<TransferDetailPageState>();
    // Points to the object that state owns, so it is valid only as long as state is.
    Actions* actions = nullptr;
    QList<QVariantList> menus;

    DetailPageHarness()
    {
        FFICallerFactory::instance().setCallerForTesting(&caller);
        caller.pageTransferItemsHandler =
            [this](Request_PageTransferItems request) -> QCoro::Task<Result<Response_PageTransferItems>> {
            Pending call;
            call.request = std::move(request);
            pending.push_back(call);
            // The copy in pending shares the gate and the answer with this coroutine, so a reply
            // given through that copy ends the wait below.
            auto gate = call.gate;
            auto answer = call.answer;
            co_await gate->wait();
            co_return *answer;
        };
        ToastSink::install(
            [this](const QString& message, ToastSinkKind kind, int) { toasts.emplace_back(message, kind); });
        auto owned = std::make_unique<Actions>();
        actions = owned.get();
        state->setActionsForTesting(std::move(owned));
        // With state as the context object the connection ends together with it.
        QObject::connect(state.get(), &TransferDetailPageState::contextMenuReady, state.get(),
                         [this](const QString&, double, double, const QVariantList& entries) { menus << entries; });
        // The id is set last, so whatever it sets off already meets the held caller, the toast
        // sink and the recorded actions.
        state->setTransferIdText(QStringLiteral("42"));
    }
    ~DetailPageHarness()
    {
        // The page state goes first, so the failures sent below find no page to change. The caller
        // is withdrawn only after the ended coroutines have run out. A call removed by take() is
        // no longer in pending, and ending it is up to the test.
        state.reset();
        // Unanswered calls end so that no coroutine is left waiting.
        for (const Pending& call : pending)
            call.fail();
        pumpQueued();
        ToastSink::install({});
        FFICallerFactory::instance().setCallerForTesting(nullptr);
    }

    void start(int category = core2host::TRANSFER_CONTENT_CATEGORY_UNKNOWN)
    {
        state->setInitialCategory(category);
        state->start();
    }

    // The oldest unanswered request (waits for it to be sent).
    Pending take()
    {
        // An ASSERT macro needs a function that returns void, so this one expects, and then
        // returns an empty call rather than reading the front of an empty queue.
        EXPECT_TRUE(pumpUntil([this] { return !pending.empty(); })) << "no request";
        if (pending.empty())
            return {};
        Pending call = pending.front();
        pending.pop_front();
        return call;
    }
    void answer(const Pending& call, const PageReply& reply)
    {
        call.reply(reply.message());
        // Lets the resumed coroutine run, so the test can look at the page state right after
        // answer().
        pumpQueued();
    }
    // Counts the requests already answered as well as those still waiting.
    int sent() const { return int(caller.calls.size()); }

    QStringList rowIds() const
    {
        QStringList ids;
        for (const DetailTreeRow& row : state->treeModel()->items())
            ids << row.id;
        return ids;
    }
    // The id has to be one of rowIds(), because the index is used unchecked. Use the row before
    // the model changes again.
    const DetailTreeRow& row(const QString& id) const
    {
        const auto& rows = state->treeModel()->items();
        return rows[state->treeModel()->indexOfRow(id)];
    }
};

} // namespace pelu::test
