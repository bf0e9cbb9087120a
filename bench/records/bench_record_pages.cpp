// The Received card list over 10,000 records from a scripted core, drawn by the software
// renderer on the offscreen platform: the time from opening the list to its first page on
// screen, and, after flicking to the end, 50 live transfers at 200 progress events per second
// for 30 seconds: the "[RecordListPerf]" lines' slow frames and the process's CPU share. Then
// the list with one finished card of 3,000 files at rest: the frames drawn in 5 seconds once it
// has settled (goal 0) and the CPU share meanwhile.

#include "controls/icons/svg_image_provider.h"
#include "files/media_tile_image_provider.h"
#include "foundation/app_logger.h"
#include "records/record_list_models.h"
#include "records_test_support.h"

#include "exec_pump.h"

#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Drives the real card list and its model with a scripted core and a fake event source. main sets
// up the fakes, the QML engine and one window, and publishes them through file-wide pointers
// before the benchmarks run. Each iteration opens a new list in that shared window, pumps the
// event loop until rows show, and then takes its figures. The live benchmark posts progress from a
// pacing thread to the GUI thread and reads the slow-frame share back from the log files. The last
// benchmark replaces the page handler for its own run and puts it back afterwards.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_RecordsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_TransferPlugin)

namespace {

using namespace pelu;
using pelu::bench::execUntil;
using namespace pelu::test;
namespace e = core2host_entity;

// Both the number of records and the highest id: ids run from 10,000 down to 1.
constexpr int kRecords = 10000;
// Ids 1 to 50 are the moving ones. The record builder and the event sender both rely on this
// range, so that progress goes to records that are transferring.
constexpr int kLive = 50;

// These four point to locals of main and own nothing. They are set before the benchmarks run and
// must not be used after main returns.
FakeCaller* caller = nullptr;
FakeEventSource* events = nullptr;
QQmlEngine* engine = nullptr;
QQuickWindow* window = nullptr;

// Newest first: the last 50 records (at the end of the list) are moving.
e::ReceiveRecord record(uint64_t id)
{
    e::ReceiveRecord r;
    r.set_transferid(id);
    r.set_senderdeviceid("peer-a");
    const bool live = id <= kLive;
    r.set_status(live ? e::TRANSFER_STATUS_TRANSFERRING : e::TRANSFER_STATUS_COMPLETED);
    auto* node = r.mutable_transferitemcontext()->add_transferitemnodelist();
    node->set_transferitemnodetype(e::TRANSFER_ITEM_NODE_TYPE_FILE);
    // Steps of ten keep the file ids distinct: record 7 gets file id 70.
    node->mutable_filenode()->set_fileid(id * 10);
    node->mutable_filenode()->set_filename("report-" + std::to_string(id) + ".pdf");
    node->mutable_filenode()->set_filesize(1 << 20);
    // Only moving records carry progress, starting at 0 of 1 GiB.
    if (live) {
        r.mutable_transferringcontext()->set_transferredsize(0);
        r.mutable_transferringcontext()->set_totalsize(1 << 30);
    }
    return r;
}

void scriptCore()
{
    // The one known device has the id that the records name as their sender.
    caller->getAllDeviceInfos_handler = [](const auto&) { return ok(devices({{"peer-a", "Lena's Phone"}})); };
    caller->pagePullReceiveRecords_handler = [](const core2host::Request_PagePullReceiveRecords& request) {
        // Cursor = the id after which the page starts (ids fall from kRecords to 1).
        const uint64_t start = request.cursor() == 0 ? kRecords : request.cursor() - 1;
        core2host::Response_PagePullReceiveRecords page;
        // With a page size of 20, cursor 0 gives ids 10000 to 9981 and leaves id at 9980. The next
        // cursor is then 9981, and the following page starts at 9980. The loop also stops once id
        // reaches 0, which makes hasmore false on the last page.
        uint64_t id = start;
        for (uint32_t i = 0; i < request.pagesize() && id >= 1; ++i, --id)
            *page.add_receiverecords() = record(id);
        page.set_hasmore(id >= 1);
        page.set_nextcursor(id + 1);
        return ok(page);
    };
}

// The root exposes the card list under the property name "list", which openList looks up by that
// string. Renaming one side means renaming the other.
const char* kListQml = R"(
import QtQuick
import Pelu.Controls
import Pelu.Records
Rectangle {
    color: AppTheme.semanticColors.background
    property alias list: cardList
    TransferCardSpacingScope {
        id: scope
        anchors.fill: parent
        anchors.margins: 20
        Component.onCompleted: scope.useDesktopRecordPageValues()
        RecordCardList { id: cardList; anchors.fill: parent; actionFlow: TransferCardActionFlow {} }
    }
}
)";

// root owns the item tree and, as its QObject parent, the model. The two raw pointers are borrowed
// and die with it. A null listView tells the caller that opening failed.
struct OpenList {
    std::unique_ptr<QQuickItem> root;
    ReceiveRecordListModel* model = nullptr;
    QQuickItem* listView = nullptr;
};

OpenList openList()
{
    OpenList open;
    QQmlComponent component(engine);
    // The URL serves as the base address of the inline text and as its name in error messages. No
    // such file has to exist.
    component.setData(kListQml, QUrl::fromLocalFile(QStringLiteral("/bench/list.qml")));
    open.root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!open.root) {
        qWarning() << component.errorString();
        return open;
    }
    open.root->setParentItem(window->contentItem());
    // The QML root sets no size of its own, and without one the anchored list would have no area
    // to fill.
    open.root->setSize(window->size());
    auto* list = open.root->property("list").value<QObject*>();
    open.model = new ReceiveRecordListModel(open.root.get());
    open.model->setHolder(std::make_unique<ReceiveRecordListCubit>(nullptr, events));
    // The model is attached before init starts loading, so the view is already listening when the
    // first rows arrive.
    list->setProperty("model", QVariant::fromValue<QObject*>(open.model));
    open.model->init();
    // Reaches through the list's "paged" object to the inner view, whose count and scroll position
    // the benchmarks use.
    open.listView = list->property("paged").value<QObject*>()->property("listView").value<QQuickItem*>();
    return open;
}

// Follows the event loop until a frame is on screen after `done` held.
bool frameAfter(const std::function<bool()>& done, int timeoutMs)
{
    // The condition and the frame each get the full timeout, so a call can take up to twice
    // timeoutMs.
    if (!execUntil(done, timeoutMs))
        return false;
    bool swapped = false;
    auto c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    // Asks for a repaint. A scene that has already come to rest would otherwise draw no further
    // frame, and the wait would time out.
    window->update();
    const bool ok = execUntil([&] { return swapped; }, timeoutMs);
    // The slot writes to a local variable while the window outlives this call, so the connection
    // has to end here.
    QObject::disconnect(c);
    return ok;
}

void BM_ReceivedListFirstPageShown(benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state) {
        // The clock starts before the component is compiled, so creating the list counts as part
        // of opening it.
        QElapsedTimer clock;
        clock.start();
        OpenList open = openList();
        if (!open.listView || !frameAfter([&] { return open.listView->property("count").toInt() > 0; }, 10000)) {
            state.SkipWithError("first page not shown");
            return;
        }
        // Manual time is given in seconds, while the counters below use milliseconds. The list
        // itself is destroyed at the end of the iteration, after the time was taken.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    // The first opening is cold (components compiled, images made); the later ones are warm.
    if (!times.empty()) {
        state.counters["first_page_cold_ms"] = times.front();
        state.counters["first_page_max_ms"] = *std::max_element(times.begin(), times.end());
        // Of the five openings one is cold and four are warm. With a single entry the range after
        // the first would be empty, and its maximum must not be dereferenced.
        if (times.size() > 1)
            state.counters["first_page_warm_max_ms"] = *std::max_element(times.begin() + 1, times.end());
    }
}
BENCHMARK(BM_ReceivedListFirstPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double cpuSeconds()
{
    // RUSAGE_SELF covers all threads of the process, so the pacing thread's own share is included.
    // User and system time are added.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void BM_LiveTransfersAtTheEnd(benchmark::State& state)
{
    QTemporaryDir logs;
    AppLogger::instance().init(logs.path());
    for (auto _ : state) {
        OpenList open = openList();
        if (!open.listView || !execUntil([&] { return open.listView->property("count").toInt() > 0; }, 10000)) {
            state.SkipWithError("first page");
            return;
        }
        // Flick to the end until every page is in.
        QElapsedTimer flick;
        flick.start();
        // Goes on while pages remain or one is still loading. Scrolling to the end is repeated in
        // each round because every new page moves the end further down.
        while (open.model->hasMore() || open.model->status() != int(RecordListStatus::loaded)) {
            QMetaObject::invokeMethod(open.listView, "positionViewAtEnd");
            // The predicate never holds, so this simply lets the event loop work for 5 ms.
            execUntil([] { return false; }, 5);
            if (flick.elapsed() > 600000) {
                state.SkipWithError("paging");
                return;
            }
        }
        // The last page may have moved the end once more. The moving records sit there, and they
        // have to be in view for their updates to cause drawing.
        QMetaObject::invokeMethod(open.listView, "positionViewAtEnd");
        frameAfter([] { return true; }, 5000);
        execUntil([] { return false; }, 1000);
        // Includes the final frame and the one-second rest above, not just the scrolling.
        state.counters["flick_to_end_s"] = flick.elapsed() / 1000.0;
        // Puts the lines from the paging phase on disk before the log size is taken as the
        // starting point for the live phase.
        AppLogger::instance().flush();
        const qint64 logBefore = [&] {
            qint64 size = 0;
            QDirIterator it(logs.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                size += QFileInfo(it.next()).size();
            return size;
        }();

        // 200 events per second over 50 transfers, each a step of its own transfer. A thread of
        // its own keeps the pace on absolute deadlines (a late wake posts what is due at once),
        // so a busy GUI thread cannot slow the events down; they are handled there in order.
        uint64_t sent = 0;
        const auto sendOne = [&] {
            // Events go round the transfers in turn: sent 0 goes to id 1, sent 49 to id 50, and
            // sent 50 to id 1 again.
            const uint64_t id = sent % kLive + 1;
            e::TransferringContext p;
            p.set_totalsize(1 << 30);
            // Each round adds 1 MiB per transfer. About 6,000 events in 30 seconds make 120
            // rounds, so a transfer gets to some 120 MiB of its 1 GiB and none reaches its total.
            p.set_transferredsize((sent / kLive + 1) * (1 << 20));
            p.set_transferspeed(20 << 20);
            // Falls by one with each event, so successive events never carry the same remaining
            // time.
            p.set_estimatedremainingtime(60000 - int64_t(sent % 60000));
            events->receivedRecordChanged(id, &p);
            ++sent;
        };
        // Lives on the GUI thread, so the queued calls run there and sent needs no lock. It is
        // declared after the locals that sendOne uses and is therefore destroyed before them.
        // Calls still queued at that point are dropped with it.
        QObject receiver;
        std::atomic<bool> running{true};
        std::atomic<uint64_t> posted{0};
        const double cpuStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        std::thread driver([&] {
            auto due = std::chrono::steady_clock::now();
            while (running.load()) {
                due += std::chrono::milliseconds(5);
                std::this_thread::sleep_until(due);
                posted.fetch_add(1);
                QMetaObject::invokeMethod(&receiver, sendOne, Qt::QueuedConnection);
            }
        });
        QEventLoop live;
        QTimer::singleShot(30000, &live, &QEventLoop::quit);
        live.exec();
        // The thread refers to locals of this iteration, so it has to be joined before they go out
        // of scope. It notices the flag after its current 5 ms step at the latest.
        running.store(false);
        driver.join();
        const double cpu = cpuSeconds() - cpuStart;
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);

        // Lines still buffered would be missing from the text read below.
        AppLogger::instance().flush();
        QString text;
        QDirIterator it(logs.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        text = text.mid(int(logBefore));
        static const QRegularExpression line(
            QStringLiteral("\\[RecordListPerf\\] window=(\\d+) frames, jank=([0-9.]+)%"));
        double frames = 0, slow = 0;
        // Each line reports a window of frames and a percentage, so the share is turned back into
        // frames before summing: window=120 with jank=2.5% adds 120 frames and 3 slow ones.
        for (auto m = line.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            const double n = match.captured(1).toDouble();
            frames += n;
            slow += n * match.captured(2).toDouble() / 100.0;
        }
        // Events handled on the GUI thread, next to events posted by the pacing thread. A gap
        // between the two rates means that the GUI thread fell behind.
        state.counters["events_per_s"] = sent / seconds;
        state.counters["events_posted_per_s"] = posted.load() / seconds;
        state.counters["cpu_percent"] = cpu / seconds * 100.0;
        state.counters["frames"] = frames;
        state.counters["frames_over_16ms"] = slow;
    }
    AppLogger::instance().init({});
}
BENCHMARK(BM_LiveTransfersAtTheEnd)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// One finished receive of `count` top-level files, as the core records a pasted selection.
e::ReceiveRecord manyFilesRecord(uint64_t id, int count)
{
    e::ReceiveRecord r;
    r.set_transferid(id);
    r.set_senderdeviceid("peer-a");
    r.set_status(e::TRANSFER_STATUS_COMPLETED);
    auto* items = r.mutable_transferitemcontext();
    for (int i = 0; i < count; ++i) {
        auto* node = items->add_transferitemnodelist();
        node->set_transferitemnodetype(e::TRANSFER_ITEM_NODE_TYPE_FILE);
        // Leaves room for 100,000 files per record: record 1 uses 100000 to 102999 for its 3,000
        // files.
        node->mutable_filenode()->set_fileid(id * 100000 + uint64_t(i));
        // Adding 10,000 and dropping the first digit pads the number to four places: 7 becomes
        // 10007 and then "0007". Names stay distinct up to 10,000 files.
        node->mutable_filenode()->set_filename("file-" + std::to_string(10000 + i).substr(1) + ".txt");
        node->mutable_filenode()->set_filesize(uint64_t(3 + i % 7));
    }
    return r;
}

void BM_ReceivedCardOf3000FilesAtRest(benchmark::State& state)
{
    // The handler is shared by all benchmarks, so it is saved here and restored after the loop.
    // That is why the failure branch below uses break and not return.
    const auto usual = caller->pagePullReceiveRecords_handler;
    const e::ReceiveRecord big = manyFilesRecord(1, 3000);
    // The record is captured by value, so the handler stays valid by itself. It gives the same
    // single card for any cursor, and hasmore false ends the paging.
    caller->pagePullReceiveRecords_handler = [big](const core2host::Request_PagePullReceiveRecords&) {
        core2host::Response_PagePullReceiveRecords page;
        *page.add_receiverecords() = big;
        page.set_hasmore(false);
        return ok(page);
    };
    for (auto _ : state) {
        OpenList open = openList();
        if (!open.listView || !frameAfter([&] { return open.listView->property("count").toInt() > 0; }, 60000)) {
            state.SkipWithError("card not shown");
            break;
        }
        int frames = 0;
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        const auto c = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [&] {
                ++frames;
                sinceFrame.start();
            },
            Qt::QueuedConnection);
        // Settled: no frame for a second (at most two minutes after the card showed).
        QElapsedTimer settle;
        settle.start();
        // The wait ends after a quiet second or at the two-minute cap. The second test tells these
        // apart, so reaching the cap while frames still come counts as not settled. The outer
        // limit of 130 seconds lies above the cap, so the cap decides first.
        const bool settled =
            execUntil([&] { return sinceFrame.elapsed() >= 1000 || settle.elapsed() > 120000; }, 130000) &&
            sinceFrame.elapsed() >= 1000;
        const double settleSeconds = settle.nsecsElapsed() / 1e9;
        // Frames up to here belong to the settling phase and are subtracted below.
        const int before = frames;
        const double cpuStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // A plain event loop sleeps between events, so the waiting itself adds next to nothing to
        // the CPU share.
        QEventLoop rest;
        QTimer::singleShot(5000, Qt::PreciseTimer, &rest, &QEventLoop::quit);
        rest.exec();
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds() - cpuStart;
        // The slot refers to frames and sinceFrame, which end with this iteration, while the
        // window lives on.
        QObject::disconnect(c);
        state.SetIterationTime(seconds);
        // With a 0 here the figures at rest were taken while the list was still drawing. The
        // settle time includes the quiet second itself.
        state.counters["settled"] = settled ? 1 : 0;
        state.counters["settle_s"] = settleSeconds;
        state.counters["frames_in_5s_at_rest"] = frames - before;
        state.counters["cpu_percent_at_rest"] = cpu / seconds * 100.0;
    }
    caller->pagePullReceiveRecords_handler = usual;
}
BENCHMARK(BM_ReceivedCardOf3000FilesAtRest)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Both variables have to be in place before Qt reads them, at the application's construction
    // and at the first Quick window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    FakeCaller fake;
    FakeEventSource source;
    caller = &fake;
    events = &source;
    FFICallerFactory::instance().setCallerForTesting(caller);
    scriptCore();

    QQmlEngine qml;
    // The statically linked QML modules are found under this resource path.
    qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
    registerControlImageProviders(qml);
    registerMediaTileImageProvider(qml);
    engine = &qml;
    // What the application has loaded before any route opens (its shell and home page): Qt Quick
    // with its controls, style and effects, our controls, files and transfer modules. The route's
    // own module and components stay cold for the first opening.
    {
        QQmlComponent startup(&qml);
        startup.setData("import QtQuick\nimport QtQuick.Controls\nimport Pelu.Controls\nimport Pelu.Files\n"
                        "import Pelu.Transfer\nColumn { AppButton { text: \"Send\" } DesktopTransferMediaGrid {} }",
                        QUrl::fromLocalFile(QStringLiteral("/bench/startup.qml")));
        // Only the loading matters. The object itself is deleted at the end of this block, before
        // the window exists.
        std::unique_ptr<QObject> made(startup.create());
        if (!made)
            qWarning() << startup.errorString();
    }
    // Declared after the engine, so it is destroyed first. It has to be shown, since a hidden
    // window swaps no frames for the benchmarks to wait on.
    QQuickWindow view;
    view.resize(900, 1000);
    view.show();
    window = &view;
    RecordListPerfMetrics::ensureStarted();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Detaches the fake caller from the factory before it goes out of scope.
    FFICallerFactory::instance().setCallerForTesting(nullptr);
    return 0;
}
