// One side of the files end-to-end test: the real transfer core, bridge, send use case and
// preview code in one headless process (home folder: HOME), driven by commands on standard
// input, one per line, run one after the other. Answers on standard output:
//   CORE peer=<id> port=<p>                       once the core runs
//   OFFER transfer=<id>                           a transfer came in
//   fixtures <dir>                                makes the media fixtures -> FIXTURES <dir>
//   connect <peer> <ip> <port>                    -> CONNECTED | FAILED ...
//   wait-linked <peer>                            -> LINKED <peer>
//   send <peer> <path>...                         the send use case -> SENT transfer=<id> count=<n>
//   wait-sent <transfer>                          -> SEND COMPLETED
//   previews <transfer>                           once four previews are bound or 60 s passed:
//                                                 PREVIEWS bound=<n> existing=<n> outgoing=<n>
//   accept <transfer> <dir> / reject <transfer>   -> ACCEPTED | REJECTED
//   wait-received <transfer>                      -> RECEIVE COMPLETED
//   check-received <transfer>                     preview data of the record (a card's worth):
//                                                 ENTRY <kind> exists=<0|1> <local path>
//                                                 REHYDRATED same=<0|1>
//                                                 then every top-level item, paged:
//                                                 ITEM <kind> exists=<0|1> <local path>
//                                                 THUMB <name> <w>x<h> top=<#rrggbb> (media)
//                                                 CHECKED
//   reveal <path>                                 -> REVEAL success|missingPath|failed
// A failing step prints "FAILED <what>".
#include "bridge/ffi_call_manager.h"
#include "bridge/ffi_caller.h"
#include "bridge/ffi_event_stream.h"
#include "files/file_types.h"
#include "files/preview_actions.h"
#include "files/preview_facade.h"
#include "files/send_preview.h"
#include "foundation/app_logger.h"
#include "foundation/platform/known_folders.h"
#include "foundation/precise_delay.h"
#include "foundation/unawaited_task.h"
#include "transfer/transfer_send_use_case.h"

#include "files_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using namespace pelu;
using namespace std::chrono_literals;

// Flushes after each line because stdout into a pipe is block buffered: without it a test waiting
// for an answer would see nothing until the buffer filled or the process ended.
void out(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

IFFICaller& core()
{
    return FFICallerFactory::instance().caller();
}

// Deadlines of the polling waits below; each poll is 200 ms after the previous one.
class Deadline {
public:
    // Measured on the steady clock, so a change of the wall clock neither shortens nor stretches a
    // wait.
    explicit Deadline(int seconds) : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
    // False once the deadline passed (or the application quits); else waits one poll interval.
    QCoro::Task<bool> next() const
    {
        // The deadline is checked before the wait, not after it, so a caller can get one more poll
        // shortly past the end: called at 59.9 s of 60, this waits until about 60.1 s and still
        // returns true.
        if (std::chrono::steady_clock::now() >= end_)
            co_return false;
        co_return co_await waitPreciselyUnlessQuit(200ms);
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// Fetches one sent record by transfer id. The error of a failed call is dropped and nullopt
// returned, so the polling callers take a failure as "not there yet" and ask again.
QCoro::Task<std::optional<core2host_entity::SendRecord>> sendRecord(uint64_t id)
{
    core2host::Request_GetSendRecord request;
    request.set_transferid(id);
    const auto answer = co_await core().getSendRecord(request);
    if (!answer.first)
        co_return std::nullopt;
    co_return answer.first->sendrecord();
}

// The receiving twin of sendRecord. waitReceived polls through a nullopt, while checkReceived
// reports it as a failure at once.
QCoro::Task<std::optional<core2host_entity::ReceiveRecord>> receiveRecord(uint64_t id)
{
    core2host::Request_GetReceiveRecord request;
    request.set_transferid(id);
    const auto answer = co_await core().getReceiveRecord(request);
    if (!answer.first)
        co_return std::nullopt;
    co_return answer.first->receiverecord();
}

// Preview paths of the record's file nodes, top level and inside media bundles.
QStringList previewPaths(const core2host_entity::TransferItemContext& items)
{
    QStringList paths;
    for (const auto& node : items.transferitemnodelist()) {
        // An unset protobuf submessage reads as an empty default, so no has-check is needed: a
        // node without a file node gives an empty path here and one without a bundle gives no
        // resources below. A file node with a preview plus a bundle with previews on two of its
        // three resources yields 3 paths.
        if (!node.filenode().previewpath().empty())
            paths.append(QString::fromStdString(node.filenode().previewpath()));
        for (const auto& resource : node.mediabundle().resources())
            if (!resource.filenode().previewpath().empty())
                paths.append(QString::fromStdString(resource.filenode().previewpath()));
    }
    return paths;
}

// The names are part of the output the test reads. Kinds without a case of their own are printed
// as "file".
QString kindName(PreviewEntryKind kind)
{
    switch (kind) {
    case PreviewEntryKind::image: return QStringLiteral("image");
    case PreviewEntryKind::video: return QStringLiteral("video");
    case PreviewEntryKind::directory: return QStringLiteral("directory");
    default: return QStringLiteral("file");
    }
}

// Carries out the commands, one method each, and prints their answers. The methods rely on
// CommandQueue never running two commands at once; the only state kept from one command to the
// next is facade_.
class Peer {
public:
    // Takes the words by value, as the coroutine still needs them after it suspends. The list must
    // not be empty, which CommandQueue::add ensures. Missing arguments do not stop a command:
    // value() gives an empty string and toULongLong() turns that, or text that is no number, into
    // 0.
    QCoro::Task<void> run(QStringList words)
    {
        const QString command = words.takeFirst();
        if (command == QLatin1String("fixtures"))
            makeFixtures(words.value(0));
        else if (command == QLatin1String("connect"))
            co_await connect(words);
        else if (command == QLatin1String("wait-linked"))
            co_await waitLinked(words.value(0));
        else if (command == QLatin1String("send"))
            co_await send(words);
        else if (command == QLatin1String("wait-sent"))
            co_await waitSent(words.value(0).toULongLong());
        else if (command == QLatin1String("previews"))
            co_await previews(words.value(0).toULongLong());
        else if (command == QLatin1String("accept"))
            co_await accept(words.value(0).toULongLong(), words.value(1));
        else if (command == QLatin1String("reject"))
            co_await reject(words.value(0).toULongLong());
        else if (command == QLatin1String("wait-received"))
            co_await waitReceived(words.value(0).toULongLong());
        else if (command == QLatin1String("check-received"))
            co_await checkReceived(words.value(0).toULongLong());
        else if (command == QLatin1String("reveal"))
            co_await reveal(words.value(0));
        else if (command == QLatin1String("quit"))
            QCoreApplication::quit();
        else
            out(QStringLiteral("FAILED unknown command ") + command);
    }

private:
    // Six JPEGs (the second stored sideways with an EXIF turn), a HEIC, a video and a text.
    static void makeFixtures(const QString& dir)
    {
        using namespace pelu::test;
        // Once one step fails, the && chain skips the remaining ones, so a single FAILED line
        // stands for the whole set and some files may be left unwritten.
        bool ok = true;
        for (int i = 0; i < 6; ++i) {
            // The names contain a space ("photo 1.jpg" to "photo 6.jpg"), so a command line that
            // passes such a path has to put it in double quotes.
            const QString path = dir + QStringLiteral("/photo %1.jpg").arg(i + 1);
            // Index 1, "photo 2.jpg", is the turned one: 300x400 as stored, 400x300 once the turn
            // is applied. The others get widths of 400, 420, 430, 440 and 450, so that no two of
            // them have the same size.
            ok = ok &&
                (i == 1 ? writeImage(path, 300, 400, QImageIOHandler::TransformationRotate90)
                        : writeImage(path, 400 + 10 * i, 300));
        }
        ok = ok && writeHeic(dir + QStringLiteral("/live.heic"), 320, 240);
        ok = ok && writeVideo(dir + QStringLiteral("/clip.mp4"), 320, 240);
        QFile text(dir + QStringLiteral("/notes.txt"));
        // write() returns the number of bytes taken, and "notes\n" has 6, so a short write counts
        // as a failure too.
        ok = ok && text.open(QIODevice::WriteOnly) && text.write("notes\n") == 6;
        out(ok ? QStringLiteral("FIXTURES ") + dir : QStringLiteral("FAILED fixtures"));
    }

    // Expects peer id, address and port in that order; the one address fills both the IP list and
    // the host field. CONNECTED only says that the call was answered without an error. Whether the
    // device shows as connected is what wait-linked finds out.
    static QCoro::Task<void> connect(QStringList words)
    {
        core2host::Request_ConnectPeerByLan request;
        request.set_remotepeerid(words.value(0).toStdString());
        request.add_iplist(words.value(1).toStdString());
        request.set_port(words.value(2).toUInt());
        request.set_host(words.value(1).toStdString());
        const auto answer = co_await core().connectPeerByLan(request);
        out(answer.first ? QStringLiteral("CONNECTED") : QStringLiteral("FAILED connect ") + answer.second.toString());
    }

    // Looks for the peer among all devices the core lists, not only those visible on the home
    // page. A failed call counts as not linked, which lets waitLinked try again.
    static QCoro::Task<bool> isLinked(QString peer)
    {
        core2host::Request_GetAllDeviceInfos request;
        request.set_homevisibleonly(false);
        const auto answer = co_await core().getAllDeviceInfos(request);
        if (answer.first)
            for (const auto& d : answer.first->deviceinfos())
                if (QString::fromStdString(d.deviceid()) == peer &&
                    d.connectionstatus() == core2host_entity::CONNECTION_STATUS_CONNECTED)
                    co_return true;
        co_return false;
    }

    static QCoro::Task<void> waitLinked(QString peer)
    {
        const Deadline deadline(60);
        bool linked = false;
        // The state is checked before the first wait, so an existing link is reported without
        // delay. The order of the two operands matters: once linked, the deadline is not asked any
        // more.
        while (!(linked = co_await isLinked(peer)) && co_await deadline.next()) {}
        out(linked ? QStringLiteral("LINKED ") + peer : QStringLiteral("FAILED not linked ") + peer);
    }

    // The first word is the target peer and must be present; the rest are paths. Whether a path is
    // a folder is read from the disk, so a path that does not exist is passed on as a file and it
    // is left to the use case to judge it.
    QCoro::Task<void> send(QStringList words)
    {
        TransferSendParams params;
        params.targetDeviceId = words.takeFirst();
        for (const QString& path : words)
            params.resources.append({path, QFileInfo(path).isDir()});
        TransferSendUseCase useCase(std::make_shared<FfiTransferSendGateway>());
        const TransferSendResult result = co_await useCase.execute(params);
        if (!result.ok) {
            out(QStringLiteral("FAILED send ") + result.message.value_or(QString()));
            co_return;
        }
        // The use case answers with the count; the transfer id is the newest sent record's.
        core2host::Request_PagePullSentRecords request;
        // One record is enough, as the newest comes first. It belongs to this send because
        // commands run one after the other, so no other send command can have added a record in
        // between.
        request.set_pagesize(1);
        const auto answer = co_await core().pagePullSentRecords(request);
        const auto& page = answer.first;
        // A failed call and an empty list end in the same message; the error of the call is not
        // printed.
        if (!page || page->sendrecords().empty()) {
            out(QStringLiteral("FAILED no sent record"));
            co_return;
        }
        out(QStringLiteral("SENT transfer=%1 count=%2")
                .arg(page->sendrecords(0).transferid())
                .arg(result.sentCount.value_or(0)));
    }

    // Waits one interval before the first look, unlike waitLinked. Only COMPLETED ends the loop
    // early: a transfer in any other status, or one whose record cannot be read, is polled until
    // the 120 s are over and then reported as FAILED.
    static QCoro::Task<void> waitSent(uint64_t id)
    {
        const Deadline deadline(120);
        bool done = false;
        while (!done && co_await deadline.next()) {
            const auto record = co_await sendRecord(id);
            done = record && record->status() == core2host_entity::TRANSFER_STATUS_COMPLETED;
        }
        out(done ? QStringLiteral("SEND COMPLETED") : QStringLiteral("FAILED send not completed"));
    }

    // Counts the files directly in the outgoing preview folder, hidden ones included, so a dot
    // file left there shows up as well. A folder that does not exist counts as 0.
    static qsizetype outgoingCount()
    {
        return QDir(SendPreviewCacheHelper::outgoingDir())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
            .size();
    }

    // Prints its three numbers even when time runs out and never answers FAILED, so the caller has
    // to judge the counts.
    static QCoro::Task<void> previews(uint64_t id)
    {
        const Deadline deadline(60);
        QStringList paths;
        // Goes on until at least four previews are bound and the outgoing folder is empty: 4 paths
        // with 1 file still outgoing means another round. A transfer with fewer than four previews
        // therefore takes the whole 60 s. Each round replaces the list, so a failed fetch empties
        // it again.
        do {
            const auto record = co_await sendRecord(id);
            paths = record ? previewPaths(record->transferitemcontext()) : QStringList();
        } while ((paths.size() < 4 || outgoingCount() > 0) && co_await deadline.next());
        // A bound path is only a string in the record; this counts those that have a regular file
        // behind them, so existing can be lower than bound.
        int existing = 0;
        for (const QString& p : paths)
            existing += QFileInfo(p).isFile() ? 1 : 0;
        out(QStringLiteral("PREVIEWS bound=%1 existing=%2 outgoing=%3")
                .arg(paths.size())
                .arg(existing)
                .arg(outgoingCount()));
    }

    // The folder goes to the core as typed, with no check that it exists. ACCEPTED answers the
    // request alone; the end of the transfer is seen with wait-received.
    static QCoro::Task<void> accept(uint64_t id, QString dir)
    {
        core2host::Request_AcceptReceiveFile request;
        request.set_transferid(id);
        request.set_downloaddir(dir.toStdString());
        const auto answer = co_await core().acceptReceiveFile(request);
        out(answer.first ? QStringLiteral("ACCEPTED") : QStringLiteral("FAILED accept ") + answer.second.toString());
    }

    static QCoro::Task<void> reject(uint64_t id)
    {
        core2host::Request_RejectReceiveFile request;
        request.set_transferid(id);
        const auto answer = co_await core().rejectReceiveFile(request);
        out(answer.first ? QStringLiteral("REJECTED") : QStringLiteral("FAILED reject ") + answer.second.toString());
    }

    // Works like waitSent, on the receive record: only COMPLETED ends it before the 120 s are
    // over.
    static QCoro::Task<void> waitReceived(uint64_t id)
    {
        const Deadline deadline(120);
        bool done = false;
        while (!done && co_await deadline.next()) {
            const auto record = co_await receiveRecord(id);
            done = record && record->status() == core2host_entity::TRANSFER_STATUS_COMPLETED;
        }
        out(done ? QStringLiteral("RECEIVE COMPLETED") : QStringLiteral("FAILED receive not completed"));
    }

    // Works in three steps: the entries built from the record, the availability check on that same
    // data, then the item list paged from the core with a thumbnail for each media item. CHECKED
    // is printed only when all of it ran through; a missing record or a failed page returns early
    // with FAILED.
    QCoro::Task<void> checkReceived(uint64_t id)
    {
        const auto record = co_await receiveRecord(id);
        if (!record) {
            out(QStringLiteral("FAILED no receive record"));
            co_return;
        }
        const PreviewDataPtr data = facade_.buildForReceive(*record);
        for (const PreviewEntry& e : data->entries())
            out(QStringLiteral("ENTRY %1 exists=%2 %3")
                    .arg(kindName(e.kind))
                    .arg(QFileInfo::exists(e.localPath) ? 1 : 0)
                    .arg(e.localPath));
        const PreviewDataPtr again = co_await facade_.rehydrateAvailability(data);
        // Compares the pointers and not the contents: same=1 means that the facade handed back the
        // very object it was given.
        out(QStringLiteral("REHYDRATED same=%1").arg(again == data ? 1 : 0));
        QList<PreviewEntry> items;
        core2host::Request_PageTransferItems request;
        request.set_transferid(id);
        request.set_category(core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD);
        request.set_pagesize(50);
        for (bool more = true; more;) {
            // The offset is the number of items gathered so far, so a page shorter than the 50
            // asked for leaves no gap. With 120 items in full pages the offsets are 0, 50 and 100.
            request.set_offset(uint32_t(items.size()));
            const auto page = co_await core().pageTransferItems(request);
            if (!page.first) {
                out(QStringLiteral("FAILED items ") + page.second.toString());
                co_return;
            }
            for (const auto& item : page.first->items()) {
                PreviewEntry e;
                e.name = QString::fromStdString(item.name());
                // The kind is worked out from the file name alone, so "directory" never appears on
                // an ITEM line; a name that is neither image nor video becomes a file.
                e.kind = FileTypeToIcon::isImage(e.name) ? PreviewEntryKind::image
                    : FileTypeToIcon::isVideo(e.name)    ? PreviewEntryKind::video
                                                         : PreviewEntryKind::file;
                e.localPath = QString::fromStdString(item.localpath());
                // Says no more than that the core gave a path. Whether something is there is
                // checked on the disk for the exists flag below.
                e.localAvailable = !e.localPath.isEmpty();
                items.append(e);
            }
            // An empty page ends the loop even if the core says there is more: the offset would
            // not move and the same request would be repeated forever.
            more = page.first->hasmore() && page.first->items_size() > 0;
        }
        for (const PreviewEntry& e : items) {
            out(QStringLiteral("ITEM %1 exists=%2 %3")
                    .arg(kindName(e.kind))
                    .arg(QFileInfo::exists(e.localPath) ? 1 : 0)
                    .arg(e.localPath));
            if (!e.isMedia())
                continue;
            const QString thumb = co_await facade_.buildPreviewForLocalMedia(e, QStringLiteral("e2e"));
            // The image is null when the path is empty or the file cannot be read or decoded. That
            // gives a "none" line, and the check goes on with the next item.
            const QImage image(thumb);
            if (image.isNull()) {
                out(QStringLiteral("THUMB %1 none").arg(e.name));
                continue;
            }
            // The colour is taken from the middle column of the third row, for example pixel (128,
            // 2) of a thumbnail 256 wide. It shows which side of the picture is up, which width
            // and height cannot tell for one that is upside down. The thumbnail needs at least
            // three rows.
            out(QStringLiteral("THUMB %1 %2x%3 top=%4")
                    .arg(e.name)
                    .arg(image.width())
                    .arg(image.height())
                    .arg(image.pixelColor(image.width() / 2, 2).name()));
        }
        out(QStringLiteral("CHECKED"));
    }

    static QCoro::Task<void> reveal(QString path)
    {
        const DesktopFileRevealResult result = co_await DesktopFileRevealHelper::revealInFileManager(path);
        // Indexed by the value of the result, so the order here must match the enum; a value added
        // there needs its name here, or the lookup reads past the array.
        const char* names[] = {"success", "missingPath", "failed"};
        out(QStringLiteral("REVEAL ") + QLatin1String(names[int(result)]));
    }

    PreviewFacade facade_;
};

// Lines from standard input, run one at a time in arrival order.
class CommandQueue {
public:
    // Keeps a reference only, so the peer must outlive the queue. In main it is declared first and
    // thus destroyed last.
    explicit CommandQueue(Peer& peer) : peer_(peer) {}
    // Splits at spaces but keeps double-quoted parts together: send abc "/tmp/photo 1.jpg" gives
    // three words. Blank lines are dropped, since run() needs at least the command word.
    void add(const QString& line)
    {
        const QStringList words = QProcess::splitCommand(line);
        if (words.isEmpty())
            return;
        pending_.push_back(words);
        // A drain that is already running picks up the new line by itself. Starting a second one
        // would let two commands overlap and mix their answers.
        if (!busy_)
            startUnawaited(drain(), QStringLiteral("files peer command"));
    }

private:
    QCoro::Task<void> drain()
    {
        // Set before the first suspension. A QCoro task starts running when called, so the flag is
        // already up when add() can next be entered.
        busy_ = true;
        while (!pending_.empty()) {
            // Taken off the queue before the await, because add() may append lines while the
            // command is suspended. The loop looks at the queue again after each command and so
            // reaches those lines too.
            QStringList words = pending_.front();
            pending_.pop_front();
            co_await peer_.run(words);
        }
        // Nothing suspends between finding the queue empty and clearing the flag, so no line can
        // arrive in that gap and be left waiting.
        busy_ = false;
    }

    Peer& peer_;
    std::deque<QStringList> pending_;
    bool busy_ = false;
};

// Brings up the bridge and core first, then the event stream, and asks for the peer's id and port
// last. A driver that has read the CORE line therefore knows that all three steps worked. On
// failure it prints the reason and returns false, which makes main exit with 1.
QCoro::Task<bool> startCore()
{
    const auto [bridgeError, coreError] = co_await FFICallManager::instance().init();
    // The two results are separate: the bridge may come up while the core fails, so both have to
    // be ok.
    if (!bridgeError.isOk() || !coreError.isOk()) {
        out(QStringLiteral("FAILED core ") + bridgeError.toString() + QLatin1Char(' ') + coreError.toString());
        co_return false;
    }
    co_await FFIEventStream::instance().init();
    const auto answer = co_await core().getLocalPeerInfo({});
    const auto& info = answer.first;
    if (!info) {
        out(QStringLiteral("FAILED local peer info ") + answer.second.toString());
        co_return false;
    }
    out(QStringLiteral("CORE peer=%1 port=%2").arg(QString::fromStdString(info->peerid())).arg(info->listenport()));
    co_return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Thumbnails decode through Qt's image plugins.
    QGuiApplication app(argc, argv);
    const QString documents = KnownFolders::instance().documents();
    // The log and the preview cache both get the documents folder as their root before the core
    // starts, so that neither is used without one.
    AppLogger::instance().init(documents);
    SendPreviewCacheHelper::setRootPath(documents);
    // Runs an event loop until the task is done, as app.exec() has not started yet. Commands
    // written meanwhile stay in the pipe until the notifier below reads them.
    if (!QCoro::waitFor(startCore()))
        return 1;

    // Offers are printed as they arrive, apart from the command queue, so an OFFER line can fall
    // between the lines of a running command's answer.
    auto offers = FFIEventStream::instance().onNewReceivedRecord([](const core2host::Event& event) {
        out(QStringLiteral("OFFER transfer=%1").arg(event.newreceivedrecord().transferid()));
    });

    Peer peer;
    CommandQueue commands(peer);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds the unfinished line between reads, since a chunk can end anywhere: "acc" followed by
    // "ept 7 /tmp\n" is one command.
    std::string buffer;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // At the end of input the descriptor stays readable, so the notifier would fire over
            // and over if left on. Closing the input quits even with commands still queued or
            // running, so a driver has to keep it open until it has its answers; text without a
            // final newline is not run.
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        buffer.append(chunk, size_t(n));
        // One read can bring several lines. From "wait-sent 7\nprev" the first part is queued,
        // then erased together with its newline, and "prev" stays for the next read.
        for (size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1))
            commands.add(QString::fromStdString(buffer.substr(0, end)));
    });
    const int rc = app.exec();
    // Flushed after the event loop has ended, so that the last log entries are written before the
    // process exits.
    AppLogger::instance().flush();
    return rc;
}
