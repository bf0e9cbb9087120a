#include "transfer_engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include "core_log.h"
#include "file_placement.h"
#include "frame_codec.h"
#include "peer_manager.h"
#include "transfer_io.h"
#include "transfer_manifest.h"

namespace pelu::core {
namespace {

const char kTag[] = "transfer";
using namespace core2host_entity;
using Action = pelu_wire::TransferControl;

// Measured on 1 GiB between two cores: 64 KiB chunks ran at about half the speed of 256 KiB
// ones, 1 MiB ones slower still (fewer chunks in flight under the same queue bound).
constexpr qint64 kChunkSize = 256 * 1024;
// Read ahead by the sender's worker, queued for the receiver's.
constexpr size_t kReadAhead = 16 * 1024 * 1024;
constexpr size_t kWriteQueue = 32 * 1024 * 1024;
// The sender keeps at most this much queued on the link.
constexpr qint64 kHighWater = 512 * 1024;
constexpr qint64 kSpeedWindowMs = 3000;
constexpr qint64 kReceiveProgressMs = 500;
constexpr qint64 kSendProgressMs = 1000;
constexpr qint64 kMaxPreviewBytes = 32 * 1024 * 1024;
constexpr int kRateTickMs = 50;

const char kPausedBySender[] = "TRANSFER_PAUSED_BY_SENDER";
const char kPausedByReceiver[] = "TRANSFER_PAUSED_BY_RECEIVER";
const char kPartSuffix[] = ".pelu-part";
constexpr int kMaxNameBytes = 255;
// File changes of running transfers go to the database together at most this often.
constexpr int kFileBatchMs = 250;
// Rows of an offer's files and folders written per turn of the event loop.
constexpr size_t kDeferredRowsPerTurn = 4000;
// Unanswered offers a peer may hold, and their files and folders: two of the largest offer, or
// many ordinary ones.
constexpr OfferBudget::Limits kUnansweredPerPeer{32, 2 * kMaxOfferEntries};

const char kCoverTempPrefix[] = ".cover-";
// Bytes past a received path that its names on disk may take: " (99)" on the top-level name
// and the part suffix of a file.
constexpr qsizetype kTopNameRoom = 5;
// Folders of an ended receive removed on the core thread at once; more go on the disk thread.
constexpr size_t kFoldersRemovedAtOnce = 256;

// Writes an offer's covers into the preview folder as "<stem>_<fileId>.<png|jpg>" and notes each
// on the file it stands for; the bytes are let go. Runs on the offer worker.
void keepCovers(Manifest& manifest, const QString& previewDir, const QString& stem)
{
    bool folderMade = false;
    int kept = 0;
    for (ManifestItem& item : manifest.items) {
        const std::string cover = std::exchange(item.cover, {});
        const QString suffix = coverSuffix(cover);
        ManifestFile* target = manifest.file(coverFileId(item));
        if (suffix.isEmpty() || !target || kept >= kMaxCoversPerOffer)
            continue;
        ++kept;
        const QString path =
            QDir(previewDir).filePath(QStringLiteral("%1_%2.%3").arg(stem).arg(target->fileId).arg(suffix));
        folderMade = folderMade || QDir().mkpath(previewDir);
        if (file_placement::writeNewFile(path, cover, QLatin1String(kCoverTempPrefix)))
            target->previewPath = path;
    }
}

// The number of files, folders and items an offer names.
size_t entriesOf(const pelu_wire::TransferOffer& offer)
{
    return size_t(offer.items_size()) + size_t(offer.files_size()) + size_t(offer.directories_size());
}

void dropCovers(const Manifest& manifest)
{
    for (const ManifestFile& f : manifest.files)
        if (!f.previewPath.isEmpty())
            QFile::remove(f.previewPath);
}

// "<name>.pelu-part" when that fits in a name, otherwise a short name of the file's own.
QString partName(const QString& name, uint64_t transferId, uint64_t fileId)
{
    if (name.toUtf8().size() + qsizetype(sizeof(kPartSuffix) - 1) <= kMaxNameBytes)
        return name + QLatin1String(kPartSuffix);
    return QStringLiteral(".%1-%2%3").arg(transferId).arg(fileId).arg(QLatin1String(kPartSuffix));
}

QByteArray fsPath(const QString& path)
{
    return QFile::encodeName(path);
}

bool existsOrLink(const QString& path)
{
    struct stat st {};
    return ::lstat(fsPath(path).constData(), &st) == 0;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// How a step on disk failed: "cannot <operation> <path>: <error>", the path relative to the
// received-files folder.
QString diskFailure(const QString& base, const QString& operation, const QString& path, const QString& error)
{
    return QStringLiteral("cannot %1 %2: %3").arg(operation, QDir(base).relativeFilePath(path), error);
}

// The longest name on disk that a received path can lead to, in bytes.
qsizetype longestPathBytes(const Manifest& manifest)
{
    qsizetype longest = 0;
    for (const ManifestDir& d : manifest.dirs)
        longest = std::max(longest, d.path.toUtf8().size() + kTopNameRoom);
    for (const ManifestFile& f : manifest.files)
        longest = std::max(longest, f.path.toUtf8().size() + kTopNameRoom + qsizetype(sizeof(kPartSuffix) - 1));
    return longest;
}

// Whether paths of that length fit below the folder within the platform's path limit.
bool fitsBelow(const QString& folder, qsizetype longest)
{
    return QFile::encodeName(folder).size() + 1 + longest < PATH_MAX;
}

// A fresh top-level name in the download folder beside whatever it holds; a part file of the
// same name (of another transfer, say) counts as taken.
QString freeTopName(const QString& base, const QSet<QString>& claimed, const QString& name)
{
    const QDir dir(base);
    return uniqueName(name, false, [&](const QString& n) {
        return claimed.contains(n) || existsOrLink(dir.filePath(n)) ||
            existsOrLink(dir.filePath(n + QLatin1String(kPartSuffix)));
    });
}

// Removes the folders of a receive, deepest first, as far as they are empty: a folder holding
// anything (the transfer's finished files, anyone else's) stays.
void removeEmptyFolders(const std::vector<QString>& made)
{
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        ::rmdir(fsPath(*it).constData());
}

// Why no file can be written into the folder `dir` (made when missing): "" when one can.
QString unwritable(const QString& dir)
{
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return QStringLiteral("not an absolute path");
    if (const QFileInfo info(dir); info.exists() && !info.isDir())
        return QStringLiteral("not a folder");
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot be made");
    QTemporaryFile trial(QDir(dir).filePath(QStringLiteral(".pelu-write-test-XXXXXX")));
    if (!trial.open() || trial.write("x", 1) != 1 || !trial.flush())
        return trial.errorString();
    return {};
}

QString wireKey(const QString& peerId, uint64_t wireId)
{
    return peerId + QLatin1Char(':') + QString::number(wireId);
}

bool isFinal(int status)
{
    return status == TRANSFER_STATUS_COMPLETED || status == TRANSFER_STATUS_CANCELLED ||
        status == TRANSFER_STATUS_FAILED;
}

TransferEngine::Outcome ok()
{
    return {};
}
TransferEngine::Outcome param(const QString& info)
{
    return {core2host::PARAM_ERROR, info};
}
TransferEngine::Outcome system(const QString& info)
{
    return {core2host::SYSTEM_ERROR, info};
}

} // namespace

struct TransferEngine::Live {
    struct Incoming {
        uint64_t fileId = 0;
        QString path; // inside the transfer
        uint64_t size = 0;
        bool top = false;
        QString finalPath;
        QString partPath;
        bool opened = false;
        uint64_t offset = 0;
        bool lastSeen = false;
        bool completed = false;
    };

    uint64_t id = 0;
    Direction direction = Direction::Send;
    QString peerId;
    uint64_t wireId = 0;
    uint64_t remoteId = 0; // sending: the receiver's id of the transfer, once it named it
    int status = TRANSFER_STATUS_PENDING;
    QString pausedBy;
    // Shared with the store while it writes a received offer's rows.
    std::shared_ptr<const Manifest> manifest;
    uint64_t total = 0;
    uint64_t done = 0;
    // Receiving: the entries it holds of its peer's budget while it waits for the user.
    std::optional<size_t> unanswered;

    // Sending.
    std::unique_ptr<ReadWorker> reader;
    bool allSent = false;

    // Receiving.
    std::unique_ptr<WriteWorker> writer;
    QString downloadDir;
    std::unordered_map<uint64_t, Incoming> incoming;
    size_t filesDone = 0;
    QSet<QString> claimedTopNames;
    QHash<QString, QString> topDirs; // top-level folder in the transfer -> its folder on disk
    std::vector<QString> createdDirs;
    // The longest name on disk its paths lead to, in bytes.
    qsizetype longestPath = 0;
    bool planning = false; // accepted; its folders are being made
    bool holdingLink = false;
    bool flushing = false; // every file is in; waiting for the folders to reach the disk

    // Progress.
    std::deque<std::pair<qint64, uint64_t>> samples;
    QElapsedTimer clock;
    qint64 lastEventMs = -1;
};

TransferEngine::TransferEngine(TransferStore* store, PeerManager* peers, QString previewDir, QObject* parent)
    : QObject(parent), store_(store), peers_(peers), previewDir_(std::move(previewDir)), unanswered_(kUnansweredPerPeer)
{
    connect(peers_, &PeerManager::peerFrame, this, &TransferEngine::onPeerFrame);
    connect(peers_, &PeerManager::peerDown, this, &TransferEngine::onPeerDown);
    connect(peers_, &PeerManager::peerWritable, this, &TransferEngine::pumpPeer);
    rateTimer_.setInterval(kRateTickMs);
    connect(&rateTimer_, &QTimer::timeout, this, &TransferEngine::onRateTick);
    batchTimer_.setInterval(kFileBatchMs);
    batchTimer_.setSingleShot(true);
    // Changes that do not reach the database stay queued; a transfer's end stores them or fails.
    connect(&batchTimer_, &QTimer::timeout, this,
            [this] { [[maybe_unused]] const bool stored = store_->flushFileChanges(); });
    deferTimer_.setInterval(0);
    connect(&deferTimer_, &QTimer::timeout, this, [this] {
        if (!store_->writeDeferred(kDeferredRowsPerTurn))
            deferTimer_.stop();
    });
    store_->setProgressSource([this](uint64_t id) { return progress(id); });
    diskPool_.setMaxThreadCount(1);
}

TransferEngine::~TransferEngine()
{
    // A check or plan still running posts its answer to this object; the answer goes with it.
    offerTurns_.waitForDone();
    diskPool_.waitForDone();
    store_->setProgressSource({});
    store_->writeDeferred(SIZE_MAX);
    [[maybe_unused]] const bool stored = store_->flushFileChanges();
    // Partial files of transfers cut short by the shutdown go; the next start marks them FAILED.
    for (auto& [id, t] : live_) {
        t->reader.reset();
        t->writer.reset();
        for (auto& [fileId, f] : t->incoming)
            if (f.opened && !f.completed)
                ::unlink(fsPath(f.partPath).constData());
    }
}

void TransferEngine::recoverAtStart()
{
    // Covers that a crash left half written.
    const QDir previews(previewDir_);
    for (const QString& name : previews.entryList({QLatin1String(kCoverTempPrefix) + QLatin1Char('*')},
                                                  QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(previews.filePath(name));
    for (uint64_t id : store_->unfinished()) {
        const auto row = store_->find(id);
        if (!row)
            continue;
        if (row->direction == Direction::Receive) {
            bool covers = false;
            for (const FileRow& f : store_->files(id)) {
                if (!f.completed && !f.partPath.isEmpty())
                    ::unlink(fsPath(f.partPath).constData());
                // An offer never answered leaves no covers either.
                if (row->status == TRANSFER_STATUS_PENDING && !f.previewPath.isEmpty() &&
                    f.previewPath.startsWith(previewDir_)) {
                    QFile::remove(f.previewPath);
                    covers = true;
                }
            }
            if (covers && !store_->clearPreviews(id))
                logWarn(kTag, QStringLiteral("transfer %1: cannot forget its covers").arg(id));
            removeMadeFolders(store_->madeDirs(id));
        }
        if (store_->setState(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN, {}, row->transferred))
            logInfo(kTag, QStringLiteral("transfer %1 left unfinished by the last run: FAILED").arg(id));
        else
            logError(kTag, QStringLiteral("transfer %1 left unfinished by the last run: FAILED is not stored").arg(id));
    }
}

TransferEngine::Live* TransferEngine::find(uint64_t id) const
{
    const auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second.get();
}

TransferEngine::Live* TransferEngine::findReceiving(const QString& peerId, uint64_t wireId) const
{
    const auto it = receivingByWire_.constFind(wireKey(peerId, wireId));
    return it == receivingByWire_.cend() ? nullptr : find(*it);
}

std::optional<TransferringContext> TransferEngine::progress(uint64_t id) const
{
    const Live* t = find(id);
    if (!t)
        return std::nullopt;
    TransferringContext c;
    c.set_transferredsize(t->done);
    c.set_totalsize(t->total);
    if (t->status == TRANSFER_STATUS_TRANSFERRING && !t->samples.empty()) {
        // Up to now, not to the last sample: while no data arrives the speed falls.
        const auto& first = t->samples.front();
        const qint64 dt = t->clock.elapsed() - first.first;
        if (dt > 0) {
            const uint64_t speed = (t->done - first.second) * 1000 / static_cast<uint64_t>(dt);
            c.set_transferspeed(speed);
            if (speed > 0)
                c.set_estimatedremainingtime((t->total - t->done) * 1000 / speed);
        }
    }
    return c;
}

void TransferEngine::raise(const Live& t)
{
    if (t.direction == Direction::Send)
        Q_EMIT sentRecordChanged(t.id);
    else
        Q_EMIT receivedRecordChanged(t.id);
}

bool TransferEngine::setStatus(Live& t, int status, int reason, const QString& pausedBy)
{
    if (status != TRANSFER_STATUS_PENDING && t.unanswered)
        unanswered_.release(t.peerId, *std::exchange(t.unanswered, std::nullopt));
    // A state the database refuses is tried once more before it counts as not stored.
    const auto store = [&] {
        return store_->setState(t.id, status, reason, pausedBy, t.done) ||
            store_->setState(t.id, status, reason, pausedBy, t.done);
    };
    bool stored = store();
    if (!stored && status == TRANSFER_STATUS_COMPLETED) {
        // An end that is not on record is no success.
        logError(kTag, QStringLiteral("transfer %1: COMPLETED is not stored; FAILED instead").arg(t.id));
        status = TRANSFER_STATUS_FAILED;
        reason = TRANSFER_FAILED_REASON_UNKNOWN;
        stored = store();
    }
    t.status = status;
    t.pausedBy = pausedBy;
    if (status == TRANSFER_STATUS_TRANSFERRING) {
        t.samples.clear();
        t.clock.start();
        t.lastEventMs = -1;
        t.samples.emplace_back(0, t.done);
    }
    const QString line =
        QStringLiteral("transfer %1 (%2 %3): %4 %5")
            .arg(t.id)
            .arg(t.direction == Direction::Send ? QLatin1String("to") : QLatin1String("from"), t.peerId,
                 QString::fromStdString(TransferStatus_Name(static_cast<TransferStatus>(status))))
            .arg(reason);
    if (stored)
        logInfo(kTag, line);
    else
        logError(kTag, line + QStringLiteral(", not stored"));
    raise(t);
    return stored;
}

void TransferEngine::failUnstored(uint64_t id)
{
    Live* t = find(id);
    if (!t)
        return;
    sendControl(*t, Action::FAIL, TRANSFER_FAILED_REASON_UNKNOWN);
    finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
}

void TransferEngine::finish(uint64_t id, int status, int reason)
{
    Live* t = find(id);
    if (!t)
        return;
    // The workers stop first: nothing writes to a file about to be removed.
    t->reader.reset();
    t->writer.reset();
    if (t->holdingLink) {
        if (PeerLink* link = peers_->activeLink(t->peerId))
            link->setReadPaused(false);
        t->holdingLink = false;
    }
    // Each write is tried once more before it counts as failed.
    bool stored = store_->flushFileChanges() || store_->flushFileChanges();
    if (status != TRANSFER_STATUS_COMPLETED) {
        // Partial files go; finished ones stay.
        for (auto& [fileId, f] : t->incoming)
            if (f.opened && !f.completed)
                ::unlink(fsPath(f.partPath).constData());
        if (!t->incoming.empty())
            stored = (store_->clearPartPaths(t->id) || store_->clearPartPaths(t->id)) && stored;
        removeMadeFolders(std::move(t->createdDirs));
    } else if (t->direction == Direction::Send) {
        stored = stored && (store_->setAllFilesDone(t->id) || store_->setAllFilesDone(t->id));
    }
    if (status == TRANSFER_STATUS_COMPLETED && !stored) {
        logError(kTag, QStringLiteral("transfer %1: its files are not stored; FAILED instead of COMPLETED").arg(id));
        status = TRANSFER_STATUS_FAILED;
        reason = TRANSFER_FAILED_REASON_UNKNOWN;
    }
    if (t->direction == Direction::Receive && t->status == TRANSFER_STATUS_PENDING)
        dropPendingCovers(*t);
    // An end that is not stored is logged; the next start marks the record FAILED.
    [[maybe_unused]] const bool ended = setStatus(*t, status, reason);
    if (t->direction == Direction::Receive)
        receivingByWire_.remove(wireKey(t->peerId, t->wireId));
    live_.erase(id);
}

void TransferEngine::sendControl(Live& t, Action::Action action, uint32_t reason)
{
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link)
        return;
    pelu_wire::Frame frame;
    auto* c = frame.mutable_control();
    c->set_transferid(t.wireId);
    c->set_action(action);
    c->set_reason(reason);
    c->set_fromreceiver(t.direction == Direction::Receive);
    if (t.direction == Direction::Receive)
        c->set_receivertransferid(t.id);
    link->send(frame);
}

// ---- requests ----

TransferEngine::Outcome TransferEngine::sendFile(const core2host::Request_SendFile& request,
                                                 core2host::Response_SendFile* response)
{
    const QString peer = QString::fromStdString(request.destdeviceid());
    if (!peers_->isConnected(peer))
        return param(QStringLiteral("device not connected"));
    QString error;
    auto manifest = buildManifest(request.waitsenditems(), &error);
    if (!manifest)
        return param(error);
    manifest->protocolVersion = request.protocolversion();
    manifest->dynamicPhotoDeliveryProfile = request.dynamicphotodeliveryprofile();
    {
        // The peer closes the link on a frame above the ceiling and refuses more entries than this.
        pelu_wire::Frame probe;
        manifestToOffer(*manifest, probe.mutable_offer());
        probe.mutable_offer()->set_transferid(UINT64_MAX);
        probe.mutable_offer()->set_sendtimestampms(UINT64_MAX);
        const size_t entries = manifest->items.size() + manifest->files.size() + manifest->dirs.size();
        if (probe.ByteSizeLong() > kMaxFrameSize || entries > kMaxOfferEntries)
            return param(QStringLiteral("too many files and folders for one transfer"));
    }

    TransferRow row;
    row.direction = Direction::Send;
    row.peerId = peer;
    row.status = TRANSFER_STATUS_PENDING;
    row.createdMs = row.offeredMs = QDateTime::currentMSecsSinceEpoch();
    row.totalSize = manifest->totalSize();
    row.itemContext = QByteArray::fromStdString(itemContext(*manifest, true).SerializeAsString());
    row.totalItems = static_cast<uint32_t>(manifest->items.size());
    row.totalFiles = static_cast<uint32_t>(manifest->files.size());
    row.totalDirs = static_cast<uint32_t>(manifest->dirs.size());
    for (const auto& item : manifest->items) {
        row.mediaCount += item.kind == TRANSFER_ITEM_NODE_TYPE_MEDIA ? 1 : 0;
        row.fileCount += item.kind == TRANSFER_ITEM_NODE_TYPE_FILE ? 1 : 0;
        row.dirCount += item.kind == TRANSFER_ITEM_NODE_TYPE_DIRECTORY ? 1 : 0;
    }
    const uint64_t id = store_->insert(row, *manifest);
    if (id == 0)
        return system(QStringLiteral("cannot store the transfer"));

    auto t = std::make_unique<Live>();
    t->id = t->wireId = id;
    t->direction = Direction::Send;
    t->peerId = peer;
    t->total = row.totalSize;
    t->manifest = std::make_shared<const Manifest>(std::move(*manifest));
    pelu_wire::Frame frame;
    auto* offer = frame.mutable_offer();
    manifestToOffer(*t->manifest, offer);
    offer->set_transferid(id);
    offer->set_sendtimestampms(static_cast<uint64_t>(row.offeredMs));
    peers_->activeLink(peer)->send(frame);

    response->set_transferid(id);
    for (uint64_t fileId : previewFileIds(*t->manifest)) {
        auto* target = response->add_previewtargets();
        target->set_fileid(fileId);
        target->set_sourcepath(t->manifest->file(fileId)->sourcePath.toStdString());
    }
    logInfo(kTag,
            QStringLiteral("transfer %1 offered to %2: %3 files, %4 bytes")
                .arg(id)
                .arg(peer)
                .arg(t->manifest->files.size())
                .arg(t->total));
    live_.emplace(id, std::move(t));
    // After the answer is out.
    QTimer::singleShot(0, this, [this, id] { Q_EMIT sentRecordChanged(id); });
    return ok();
}

// What an accept makes ready on the disk thread: the transfer's folders and every file's names,
// or why it could not.
struct TransferEngine::Plan {
    QString downloadDir;
    QSet<QString> claimedTopNames;
    QHash<QString, QString> topDirs;
    std::vector<QString> createdDirs;
    std::vector<TransferStore::PlannedDir> plannedDirs;
    std::unordered_map<uint64_t, Live::Incoming> incoming;
    std::vector<TransferStore::PlannedPart> parts;
    QString error;
};

void TransferEngine::accept(uint64_t id, const QString& downloadDir, Answer answer)
{
    Live* t = find(id);
    if (!t || t->direction != Direction::Receive) {
        answer(param(QStringLiteral("no pending received transfer %1").arg(id)));
        return;
    }
    if (t->status != TRANSFER_STATUS_PENDING || t->planning) {
        answer(param(QStringLiteral("transfer %1 is not pending").arg(id)));
        return;
    }
    if (!store_->entriesStored(id)) {
        const QString error = QStringLiteral("the files of the transfer are not stored");
        logError(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(error));
        sendControl(*t, Action::FAIL, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
        finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
        answer(system(error));
        return;
    }
    t->planning = true;
    auto plan = std::make_shared<Plan>();
    const qsizetype longest = t->longestPath;
    diskPool_.start([this, id, downloadDir, longest, plan, manifest = t->manifest, answer]() mutable {
        if (const QString why = unwritable(downloadDir); !why.isEmpty()) {
            plan->error = QStringLiteral("download folder is not writable: %1 (%2)").arg(downloadDir, why);
        } else {
            plan->downloadDir = QFileInfo(downloadDir).canonicalFilePath();
            if (!fitsBelow(plan->downloadDir, longest))
                plan->error = QStringLiteral("the paths of the transfer are too long for %1").arg(plan->downloadDir);
            else
                makePlan(*plan, *manifest, id);
        }
        QMetaObject::invokeMethod(
            this, [this, id, plan, answer] { onPlanned(id, *plan, answer); }, Qt::QueuedConnection);
    });
}

void TransferEngine::onPlanned(uint64_t id, Plan& plan, const Answer& answer)
{
    Live* t = find(id);
    if (!t || !t->planning) {
        // Rejected, cancelled or cut off meanwhile.
        removeMadeFolders(std::move(plan.createdDirs));
        answer(param(QStringLiteral("transfer %1 is not pending").arg(id)));
        return;
    }
    t->planning = false;
    if (plan.error.isEmpty() && !store_->savePlan(id, plan.downloadDir, plan.plannedDirs, plan.parts)) {
        plan.error = QStringLiteral("cannot store the download plan");
        removeMadeFolders(std::move(plan.createdDirs));
    }
    if (!plan.error.isEmpty()) {
        // Still pending: the folder can be mended and the transfer accepted again.
        logError(kTag, QStringLiteral("transfer %1 not accepted: %2").arg(id).arg(plan.error));
        answer(system(plan.error));
        return;
    }
    t->downloadDir = plan.downloadDir;
    t->claimedTopNames = std::move(plan.claimedTopNames);
    t->topDirs = std::move(plan.topDirs);
    t->createdDirs = std::move(plan.createdDirs);
    t->incoming = std::move(plan.incoming);
    t->writer = std::make_unique<WriteWorker>(
        kWriteQueue,
        [this, id](WriteWorker::Result r) {
            QMetaObject::invokeMethod(
                this, [this, id, r] { onFileWritten(id, r); }, Qt::QueuedConnection);
        },
        [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { onWriterDrained(id); }, Qt::QueuedConnection);
        });
    sendControl(*t, Action::ACCEPT);
    if (!setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
        failUnstored(id);
        answer(system(QStringLiteral("cannot store the state of transfer %1").arg(id)));
        return;
    }
    if (t->manifest->files.empty())
        completeWhenDurable(*t);
    answer(ok());
}

void TransferEngine::makePlan(Plan& plan, const Manifest& manifest, uint64_t transferId)
{
    const QDir base(plan.downloadDir);
    // What was made goes again, so that a failed accept leaves nothing behind.
    auto fail = [&plan](const QString& error) {
        plan.error = error;
        removeEmptyFolders(plan.createdDirs);
        plan.createdDirs.clear();
    };
    auto mkdirFailed = [&](const QString& path, int error) {
        fail(diskFailure(plan.downloadDir, QStringLiteral("create folder"), path, errnoText(error)));
    };
    // Top-level folders get fresh names ("dir (1)") and are made here, so nothing below them
    // can be a link planted in advance.
    std::vector<const ManifestDir*> dirs;
    for (const auto& d : manifest.dirs)
        dirs.push_back(&d);
    std::sort(dirs.begin(), dirs.end(), [](const auto* a, const auto* b) {
        return a->path.count(QLatin1Char('/')) < b->path.count(QLatin1Char('/'));
    });
    for (const ManifestDir* d : dirs) {
        const QString parent = parentOf(d->path);
        QString onDisk;
        if (parent.isEmpty()) {
            for (int attempt = 0; attempt < 100 && onDisk.isEmpty(); ++attempt) {
                const QString name = uniqueName(d->path, true, [&](const QString& n) {
                    return plan.claimedTopNames.contains(n) || existsOrLink(base.filePath(n));
                });
                plan.claimedTopNames.insert(name);
                if (::mkdir(fsPath(base.filePath(name)).constData(), 0755) == 0)
                    onDisk = base.filePath(name);
                else if (errno != EEXIST)
                    return mkdirFailed(base.filePath(name), errno);
            }
            if (onDisk.isEmpty())
                return fail(QStringLiteral("no free folder name for %1").arg(d->path));
            plan.topDirs.insert(d->path, onDisk);
        } else {
            const QString top = d->path.section(QLatin1Char('/'), 0, 0);
            onDisk = plan.topDirs.value(top) + QLatin1Char('/') + d->path.section(QLatin1Char('/'), 1);
            if (::mkdir(fsPath(onDisk).constData(), 0755) != 0)
                return mkdirFailed(onDisk, errno);
        }
        plan.createdDirs.push_back(onDisk);
        plan.plannedDirs.push_back({d->path, onDisk});
    }
    // Each file's name and part file are chosen now and stored before any part file is made, so
    // that a restart after a crash finds every part file this transfer can have left.
    plan.parts.reserve(manifest.files.size());
    for (const auto& f : manifest.files) {
        Live::Incoming in;
        in.fileId = f.fileId;
        in.path = f.path;
        in.size = f.size;
        in.top = parentOf(f.path).isEmpty();
        if (in.top) {
            const QString name = freeTopName(plan.downloadDir, plan.claimedTopNames, f.path);
            plan.claimedTopNames.insert(name);
            in.finalPath = base.filePath(name);
            in.partPath = base.filePath(partName(name, transferId, f.fileId));
        } else {
            const QString top = f.path.section(QLatin1Char('/'), 0, 0);
            in.finalPath = plan.topDirs.value(top) + QLatin1Char('/') + f.path.section(QLatin1Char('/'), 1);
            in.partPath = QDir(parentOf(in.finalPath)).filePath(partName(nameOf(in.finalPath), transferId, f.fileId));
        }
        plan.parts.push_back({f.fileId, in.partPath});
        plan.incoming.emplace(f.fileId, std::move(in));
    }
}

void TransferEngine::removeMadeFolders(std::vector<QString> made)
{
    if (made.size() <= kFoldersRemovedAtOnce) {
        removeEmptyFolders(made);
        return;
    }
    diskPool_.start([made = std::move(made)] { removeEmptyFolders(made); });
}

TransferEngine::Outcome TransferEngine::reject(uint64_t id)
{
    Live* t = find(id);
    if (!t || t->direction != Direction::Receive)
        return param(QStringLiteral("no received transfer %1").arg(id));
    if (t->status != TRANSFER_STATUS_PENDING)
        return param(QStringLiteral("transfer %1 is not pending").arg(id));
    sendControl(*t, Action::REJECT);
    finish(id, TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
    return ok();
}

TransferEngine::Outcome TransferEngine::pause(uint64_t id, Direction side)
{
    Live* t = find(id);
    if (!t || t->direction != side)
        return param(QStringLiteral("no running transfer %1").arg(id));
    if (t->status != TRANSFER_STATUS_TRANSFERRING)
        return param(QStringLiteral("transfer %1 is not transferring").arg(id));
    sendControl(*t, Action::PAUSE);
    if (!setStatus(*t, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL,
                   QLatin1String(side == Direction::Send ? kPausedBySender : kPausedByReceiver))) {
        failUnstored(id);
        return system(QStringLiteral("cannot store the state of transfer %1").arg(id));
    }
    return ok();
}

TransferEngine::Outcome TransferEngine::resume(uint64_t id, Direction side)
{
    Live* t = find(id);
    if (!t || t->direction != side)
        return param(QStringLiteral("no running transfer %1").arg(id));
    if (t->status != TRANSFER_STATUS_PAUSED)
        return param(QStringLiteral("transfer %1 is not paused").arg(id));
    sendControl(*t, Action::RESUME);
    if (!setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
        failUnstored(id);
        return system(QStringLiteral("cannot store the state of transfer %1").arg(id));
    }
    if (side == Direction::Send)
        pump(*t);
    return ok();
}

TransferEngine::Outcome TransferEngine::cancel(uint64_t id, Direction side)
{
    Live* t = find(id);
    if (!t || t->direction != side)
        return param(QStringLiteral("no running transfer %1").arg(id));
    sendControl(*t, Action::CANCEL);
    finish(id, TRANSFER_STATUS_CANCELLED,
           side == Direction::Send ? TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER
                                   : TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER);
    return ok();
}

TransferEngine::Outcome TransferEngine::deleteRecord(uint64_t id, Direction side)
{
    const auto row = store_->find(id);
    if (!row || row->direction != side)
        return param(QStringLiteral("no such record %1").arg(id));
    if (!isFinal(row->status) || find(id))
        return param(QStringLiteral("transfer %1 has not ended").arg(id));
    if (!store_->setDeleted(id))
        return system(QStringLiteral("cannot delete the record"));
    for (const FileRow& f : store_->files(id))
        if (!f.previewPath.isEmpty() && f.previewPath.startsWith(previewDir_))
            QFile::remove(f.previewPath);
    return ok();
}

TransferEngine::Outcome TransferEngine::bindPreview(const core2host::Request_BindTransferPreview& request)
{
    const auto row = store_->find(request.transferid());
    if (!row)
        return param(QStringLiteral("no such transfer %1").arg(request.transferid()));
    if (!store_->file(row->id, request.fileid()))
        return param(QStringLiteral("no file %1 in transfer %2").arg(request.fileid()).arg(row->id));
    const QString source = QString::fromStdString(request.previewpath());
    const QFileInfo info(source);
    if (source.isEmpty() || !QDir::isAbsolutePath(source) || !info.isFile() || !info.isReadable())
        return param(QStringLiteral("preview is not a readable file: %1").arg(source));
    if (info.size() > kMaxPreviewBytes)
        return param(QStringLiteral("preview larger than %1 bytes").arg(kMaxPreviewBytes));
    static const QSet<QString> kKnown = {QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                         QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp")};
    const QString suffix = info.suffix().toLower();
    const QString target = QDir(previewDir_)
                               .filePath(QStringLiteral("%1_%2.%3")
                                             .arg(row->id)
                                             .arg(request.fileid())
                                             .arg(kKnown.contains(suffix) ? suffix : QStringLiteral("img")));
    QDir().mkpath(previewDir_);
    QFile::remove(target);
    // Copied now: the host deletes its file once this request is answered.
    if (!QFile::copy(source, target))
        return system(QStringLiteral("cannot copy the preview"));
    if (!store_->setPreview(row->id, request.fileid(), target)) {
        QFile::remove(target);
        return system(QStringLiteral("cannot store the preview"));
    }
    if (row->direction == Direction::Send)
        Q_EMIT sentRecordChanged(row->id);
    else
        Q_EMIT receivedRecordChanged(row->id);
    return ok();
}

// ---- the peer side ----

void TransferEngine::onPeerFrame(const QString& peerId, pelu_wire::Frame* frame)
{
    switch (frame->body_case()) {
    case pelu_wire::Frame::kOffer: {
        // Taken out of the link's frame, which is read into again.
        auto offer = std::make_shared<pelu_wire::TransferOffer>();
        offer->Swap(frame->mutable_offer());
        onOffer(peerId, std::move(offer));
        break;
    }
    case pelu_wire::Frame::kControl: onControl(peerId, frame->control()); break;
    case pelu_wire::Frame::kChunk: onChunk(peerId, frame->mutable_chunk()); break;
    default: break;
    }
}

void TransferEngine::onPeerDown(const QString& peerId)
{
    std::vector<uint64_t> lost;
    for (const auto& [id, t] : live_)
        if (t->peerId == peerId)
            lost.push_back(id);
    for (uint64_t id : lost) {
        logWarn(kTag, QStringLiteral("transfer %1: the link to %2 was lost").arg(id).arg(peerId));
        finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
    }
    const QString prefix = peerId + QLatin1Char(':');
    for (auto it = checking_.begin(); it != checking_.end(); ++it)
        if (it.key().startsWith(prefix))
            it.value() = true;
}

struct TransferEngine::CheckedOffer {
    std::shared_ptr<const pelu_wire::TransferOffer> offer;
    std::optional<Manifest> manifest;
    QString error;
    QByteArray itemContext;
    size_t entries = 0;
    qsizetype longestPath = 0;
};

void TransferEngine::dropPendingCovers(Live& t)
{
    bool any = false;
    for (const ManifestFile& f : t.manifest->files)
        any = any || !f.previewPath.isEmpty();
    if (!any)
        return;
    dropCovers(*t.manifest);
    if (!store_->clearPreviews(t.id))
        logWarn(kTag, QStringLiteral("transfer %1: cannot forget its covers").arg(t.id));
}

void TransferEngine::refuseOffer(const QString& peerId, uint64_t wireId, const QString& why)
{
    logWarn(kTag, QStringLiteral("offer %1 from %2 refused: %3").arg(wireId).arg(peerId, why));
    if (PeerLink* link = peers_->activeLink(peerId)) {
        pelu_wire::Frame frame;
        frame.mutable_control()->set_transferid(wireId);
        frame.mutable_control()->set_action(Action::REFUSE);
        frame.mutable_control()->set_fromreceiver(true);
        link->send(frame);
    }
}

void TransferEngine::onOffer(const QString& peerId, std::shared_ptr<const pelu_wire::TransferOffer> offer)
{
    const uint64_t wireId = offer->transferid();
    const QString key = wireKey(peerId, wireId);
    if (wireId == 0 || checking_.contains(key) || findReceiving(peerId, wireId) ||
        store_->findReceived(peerId, wireId)) {
        logWarn(kTag, QStringLiteral("offer %1 from %2 ignored: its id is taken").arg(wireId).arg(peerId));
        return;
    }
    // Counted from here: what waits for its check is held as much as what waits for the user.
    const size_t entries = entriesOf(*offer);
    if (const auto bound = unanswered_.take(peerId, entries)) {
        refuseOffer(peerId, wireId, *bound);
        return;
    }
    checking_.insert(key, false);
    auto checked = std::make_shared<CheckedOffer>();
    checked->offer = std::move(offer);
    checked->entries = entries;
    QString stem = QStringLiteral("offer-%1").arg(wireId);
    for (const QChar c : peerId)
        if (c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            stem += c;
    const QString downloads = downloadDir_;
    offerTurns_.run(peerId, [this, peerId, checked, stem, downloads] {
        checked->manifest = manifestFromOffer(*checked->offer, &checked->error);
        if (checked->manifest) {
            checked->longestPath = longestPathBytes(*checked->manifest);
            const QString folder = QFileInfo(downloads).canonicalFilePath();
            if (!fitsBelow(folder.isEmpty() ? downloads : folder, checked->longestPath)) {
                checked->manifest.reset();
                checked->error = QStringLiteral("its paths are too long for the download folder");
            }
        }
        if (checked->manifest) {
            keepCovers(*checked->manifest, previewDir_, stem);
            checked->itemContext =
                QByteArray::fromStdString(itemContext(*checked->manifest, false).SerializeAsString());
        }
        QMetaObject::invokeMethod(
            this, [this, peerId, checked] { onOfferChecked(peerId, checked); }, Qt::QueuedConnection);
    });
}

void TransferEngine::finishBackgroundWork()
{
    offerTurns_.waitForDone();
    diskPool_.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TransferEngine::onOfferChecked(const QString& peerId, const std::shared_ptr<CheckedOffer>& checked)
{
    const pelu_wire::TransferOffer& offer = *checked->offer;
    const auto dropped = checking_.take(wireKey(peerId, offer.transferid()));
    if (dropped) {
        logWarn(kTag,
                QStringLiteral("offer %1 from %2 dropped: cancelled or the link went down while it was checked")
                    .arg(offer.transferid())
                    .arg(peerId));
        if (checked->manifest)
            dropCovers(*checked->manifest);
        unanswered_.release(peerId, checked->entries);
        return;
    }
    if (!checked->manifest) {
        unanswered_.release(peerId, checked->entries);
        refuseOffer(peerId, offer.transferid(), checked->error);
        return;
    }
    auto& manifest = checked->manifest;
    TransferRow row;
    row.direction = Direction::Receive;
    row.peerId = peerId;
    row.remoteId = offer.transferid();
    row.status = TRANSFER_STATUS_PENDING;
    row.createdMs = QDateTime::currentMSecsSinceEpoch();
    row.offeredMs = static_cast<int64_t>(std::min<uint64_t>(offer.sendtimestampms(), uint64_t(INT64_MAX)));
    row.totalSize = manifest->totalSize();
    row.itemContext = std::move(checked->itemContext);
    row.totalItems = static_cast<uint32_t>(manifest->items.size());
    row.totalFiles = static_cast<uint32_t>(manifest->files.size());
    row.totalDirs = static_cast<uint32_t>(manifest->dirs.size());
    for (const auto& item : manifest->items) {
        row.mediaCount += item.kind == TRANSFER_ITEM_NODE_TYPE_MEDIA ? 1 : 0;
        row.fileCount += item.kind == TRANSFER_ITEM_NODE_TYPE_FILE ? 1 : 0;
        row.dirCount += item.kind == TRANSFER_ITEM_NODE_TYPE_DIRECTORY ? 1 : 0;
    }
    // One manifest for the store's rows and the transfer.
    auto shared = std::make_shared<const Manifest>(std::move(*manifest));
    const uint64_t id = store_->insertDeferred(row, shared);
    if (id == 0) {
        dropCovers(*shared);
        unanswered_.release(peerId, checked->entries);
        refuseOffer(peerId, offer.transferid(), QStringLiteral("cannot store it"));
        return;
    }
    // The offer is answered now; its files and folders reach the database on the next turns.
    if (!deferTimer_.isActive())
        deferTimer_.start();
    auto t = std::make_unique<Live>();
    t->id = id;
    t->direction = Direction::Receive;
    t->peerId = peerId;
    t->wireId = offer.transferid();
    t->total = row.totalSize;
    t->manifest = std::move(shared);
    t->unanswered = checked->entries;
    t->longestPath = checked->longestPath;
    receivingByWire_.insert(wireKey(peerId, t->wireId), id);
    logInfo(kTag,
            QStringLiteral("transfer %1 offered by %2: %3 files, %4 bytes")
                .arg(id)
                .arg(peerId)
                .arg(t->manifest->files.size())
                .arg(t->total));
    live_.emplace(id, std::move(t));
    Q_EMIT newReceivedRecord(id);
}

void TransferEngine::onControl(const QString& peerId, const pelu_wire::TransferControl& control)
{
    Live* t = control.fromreceiver() ? find(control.transferid()) : findReceiving(peerId, control.transferid());
    if (!t && !control.fromreceiver() && control.action() == Action::CANCEL) {
        // Cancelled by the sender while its offer is still being checked: it is not taken.
        const auto it = checking_.find(wireKey(peerId, control.transferid()));
        if (it != checking_.end())
            it.value() = true;
        return;
    }
    if (!t || t->peerId != peerId || (control.fromreceiver() && t->direction != Direction::Send))
        return;
    const uint64_t id = t->id;
    const bool sending = t->direction == Direction::Send;
    if (sending && control.receivertransferid() != 0 && t->remoteId == 0) {
        t->remoteId = control.receivertransferid();
        if (!store_->setRemoteId(id, t->remoteId) && !store_->setRemoteId(id, t->remoteId)) {
            failUnstored(id);
            return;
        }
    }
    switch (control.action()) {
    case Action::ACCEPT:
        if (sending && t->status == TRANSFER_STATUS_PENDING) {
            if (!setStatus(*t, TRANSFER_STATUS_TRANSFERRING)) {
                failUnstored(id);
                break;
            }
            startReading(*t);
            pump(*t);
        }
        break;
    case Action::REJECT:
        if (sending && t->status == TRANSFER_STATUS_PENDING)
            finish(id, TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
        break;
    case Action::REFUSE:
        if (sending && t->status == TRANSFER_STATUS_PENDING) {
            logWarn(kTag, QStringLiteral("transfer %1: the receiver refused the offer").arg(id));
            finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_UNKNOWN);
        }
        break;
    case Action::PAUSE:
        if (t->status == TRANSFER_STATUS_TRANSFERRING &&
            !setStatus(*t, TRANSFER_STATUS_PAUSED, TRANSFER_PAUSED_REASON_MANUAL,
                       QLatin1String(sending ? kPausedByReceiver : kPausedBySender)))
            failUnstored(id);
        break;
    case Action::RESUME:
        if (t->status == TRANSFER_STATUS_PAUSED) {
            if (!setStatus(*t, TRANSFER_STATUS_TRANSFERRING))
                failUnstored(id);
            else if (sending)
                pump(*t);
        }
        break;
    case Action::CANCEL:
        finish(id, TRANSFER_STATUS_CANCELLED,
               sending ? TRANSFER_CANCELLED_REASON_CANCEL_BY_RECEIVER : TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER);
        break;
    case Action::COMPLETE:
        if (sending && (t->status == TRANSFER_STATUS_TRANSFERRING || t->status == TRANSFER_STATUS_PAUSED))
            finish(id, TRANSFER_STATUS_COMPLETED, 0);
        break;
    case Action::FAIL: {
        const int reason = TransferFailedReason_IsValid(static_cast<int>(control.reason()))
            ? static_cast<int>(control.reason())
            : TRANSFER_FAILED_REASON_UNKNOWN;
        finish(id, TRANSFER_STATUS_FAILED, reason);
        break;
    }
    default: break;
    }
}

void TransferEngine::onChunk(const QString& peerId, pelu_wire::FileChunk* chunk)
{
    Live* t = findReceiving(peerId, chunk->transferid());
    // Data that was on its way when the transfer was paused is still taken.
    if (!t || !t->writer || (t->status != TRANSFER_STATUS_TRANSFERRING && t->status != TRANSFER_STATUS_PAUSED))
        return;
    const uint64_t id = t->id;
    auto fail = [&](int reason, const QString& why) {
        logWarn(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(why));
        sendControl(*t, Action::FAIL, static_cast<uint32_t>(reason));
        finish(id, TRANSFER_STATUS_FAILED, reason);
    };
    const auto it = t->incoming.find(chunk->fileid());
    if (it == t->incoming.end() || it->second.lastSeen) {
        fail(TRANSFER_FAILED_REASON_DATA_CORRUPTED,
             QStringLiteral("data for an unknown or finished file %1").arg(chunk->fileid()));
        return;
    }
    Live::Incoming& f = it->second;
    const auto n = static_cast<uint64_t>(chunk->data().size());
    if (chunk->offset() != f.offset || f.offset + n > f.size || (chunk->last() && f.offset + n != f.size)) {
        fail(TRANSFER_FAILED_REASON_DATA_CORRUPTED,
             QStringLiteral("file %1: data at %2 (+%3) does not fit %4 of %5")
                 .arg(f.fileId)
                 .arg(chunk->offset())
                 .arg(n)
                 .arg(f.offset)
                 .arg(f.size));
        return;
    }
    int fd = -1;
    QByteArray partPath;
    if (!f.opened) {
        QString error;
        fd = openPart(*t, f.fileId, &error);
        if (fd < 0) {
            fail(TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, error);
            return;
        }
        f.opened = true;
        partPath = fsPath(f.partPath);
        // Enough descriptors wait in the writer's queue: it opens this file again itself.
        if (!t->writer->takesDescriptor()) {
            ::close(fd);
            fd = -1;
        }
    }
    f.offset += n;
    f.lastSeen = chunk->last();
    t->done += n;
    // The data goes to the writer; the frame gets a buffer the writer is done with in exchange.
    std::string data = t->writer->spare();
    data.swap(*chunk->mutable_data());
    t->writer->write(f.fileId, fd, std::move(partPath), std::move(data), chunk->last(), chunk->digest());
    if (!t->holdingLink && t->writer->full()) {
        // The disk is behind: hold the peer back until the writer has caught up.
        if (PeerLink* link = peers_->activeLink(t->peerId)) {
            link->setReadPaused(true);
            t->holdingLink = true;
        }
    }
    noteProgress(*t);
}

void TransferEngine::onWriterDrained(uint64_t id)
{
    Live* t = find(id);
    if (!t || !t->holdingLink)
        return;
    t->holdingLink = false;
    if (PeerLink* link = peers_->activeLink(t->peerId))
        link->setReadPaused(false);
}

void TransferEngine::onFileWritten(uint64_t id, const WriteWorker::Result& result)
{
    Live* t = find(id);
    if (!t || t->direction != Direction::Receive)
        return;
    auto fail = [&](int reason, const QString& why) {
        logWarn(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(why));
        sendControl(*t, Action::FAIL, static_cast<uint32_t>(reason));
        finish(id, TRANSFER_STATUS_FAILED, reason);
    };
    const auto it = t->incoming.find(result.fileId);
    if (it == t->incoming.end())
        return;
    if (!result.ok) {
        fail(result.failure,
             result.operation.isEmpty()
                 ? QStringLiteral("%1: %2").arg(it->second.path, result.error)
                 : diskFailure(t->downloadDir, result.operation, it->second.partPath, result.error));
        return;
    }
    QString renameError;
    if (!completeFile(*t, result.fileId, &renameError)) {
        fail(TRANSFER_FAILED_REASON_WRITE_FILE_ERROR, renameError);
        return;
    }
    if (t->filesDone == t->incoming.size())
        completeWhenDurable(*t);
}

void TransferEngine::completeWhenDurable(Live& t)
{
    if (t.flushing || !t.writer)
        return;
    t.flushing = true;
    // Every new name lives in the download folder or in a folder made for this transfer.
    std::vector<QString> folders = t.createdDirs;
    folders.insert(folders.begin(), t.downloadDir);
    const uint64_t id = t.id;
    t.writer->finish(std::move(folders), [this, id](bool ok, const QString& folder, const QString& error) {
        QMetaObject::invokeMethod(
            this,
            [this, id, ok, folder, error] {
                Live* live = find(id);
                if (!live || !live->flushing)
                    return;
                if (!ok) {
                    logWarn(kTag,
                            QStringLiteral("transfer %1: %2")
                                .arg(id)
                                .arg(diskFailure(live->downloadDir, QStringLiteral("flush folder"), folder, error)));
                    sendControl(*live, Action::FAIL, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
                    finish(id, TRANSFER_STATUS_FAILED, TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
                    return;
                }
                // The files' new names are on record before the sender hears of the end.
                if (!store_->flushFileChanges() && !store_->flushFileChanges()) {
                    logError(kTag, QStringLiteral("transfer %1: the received files are not stored").arg(id));
                    failUnstored(id);
                    return;
                }
                sendControl(*live, Action::COMPLETE);
                finish(id, TRANSFER_STATUS_COMPLETED, 0);
            },
            Qt::QueuedConnection);
    });
}

int TransferEngine::openPart(Live& t, uint64_t fileId, QString* error)
{
    Live::Incoming& f = t.incoming.at(fileId);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(fsPath(f.partPath).constData(), flags, 0644);
    // A top-level name taken since the plan: another one, stored before its part file is made.
    for (int attempt = 0; f.top && fd < 0 && errno == EEXIST && attempt < 100; ++attempt) {
        const QString name = freeTopName(t.downloadDir, t.claimedTopNames, f.path);
        t.claimedTopNames.insert(name);
        f.finalPath = QDir(t.downloadDir).filePath(name);
        f.partPath = QDir(t.downloadDir).filePath(partName(name, t.id, fileId));
        store_->queueFilePart(t.id, fileId, f.partPath);
        if (!store_->flushFileChanges()) {
            *error = QStringLiteral("cannot store the part file of %1").arg(f.path);
            return -1;
        }
        fd = ::open(fsPath(f.partPath).constData(), flags, 0644);
    }
    if (fd < 0)
        *error = diskFailure(t.downloadDir, QStringLiteral("create"), f.partPath, errnoText(errno));
    return fd;
}

bool TransferEngine::completeFile(Live& t, uint64_t fileId, QString* error)
{
    Live::Incoming& f = t.incoming.at(fileId);
    // Never over an existing file: "name (1).ext" instead.
    const QString dir = parentOf(f.finalPath);
    QString target = f.finalPath;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int err = file_placement::placeWithoutReplacing(f.partPath, target);
        if (err == 0) {
            f.finalPath = target;
            f.completed = true;
            ++t.filesDone;
            store_->queueFileDone(t.id, fileId, target);
            if (!batchTimer_.isActive())
                batchTimer_.start();
            return true;
        }
        if (err != EEXIST) {
            *error = diskFailure(t.downloadDir, QStringLiteral("rename"), f.partPath, errnoText(err));
            return false;
        }
        target = QDir(dir).filePath(uniqueName(nameOf(f.finalPath), false, [&](const QString& n) {
            return (f.top && t.claimedTopNames.contains(n) && n != nameOf(f.finalPath)) ||
                existsOrLink(QDir(dir).filePath(n));
        }));
        if (f.top)
            t.claimedTopNames.insert(nameOf(target));
    }
    *error = QStringLiteral("no free name for %1").arg(f.finalPath);
    return false;
}

void TransferEngine::noteProgress(Live& t)
{
    const qint64 now = t.clock.isValid() ? t.clock.elapsed() : 0;
    t.samples.emplace_back(now, t.done);
    while (t.samples.size() > 2 && t.samples[1].first <= now - kSpeedWindowMs)
        t.samples.pop_front();
    const qint64 interval = t.direction == Direction::Send ? kSendProgressMs : kReceiveProgressMs;
    if (t.lastEventMs >= 0 && now - t.lastEventMs < interval)
        return;
    t.lastEventMs = now;
    // Progress that is not stored is written again with the next sample and with the end.
    [[maybe_unused]] const bool stored = store_->setTransferred(t.id, t.done);
    if (t.direction == Direction::Send) {
        Q_EMIT sentRecordChanged(t.id);
    } else if (const auto p = progress(t.id)) {
        Q_EMIT receivedProgress(t.id, *p);
    }
}

// ---- sending ----

void TransferEngine::pumpPeer(const QString& peerId)
{
    std::vector<uint64_t> ids;
    for (const auto& [id, t] : live_)
        if (t->peerId == peerId && t->direction == Direction::Send && t->status == TRANSFER_STATUS_TRANSFERRING)
            ids.push_back(id);
    for (uint64_t id : ids)
        if (Live* t = find(id))
            pump(*t);
}

void TransferEngine::onRateTick()
{
    budget_ = std::min(budget_ + rateLimit_ * kRateTickMs / 1000, std::max<qint64>(rateLimit_, kChunkSize));
    QSet<QString> peers;
    for (const auto& [id, t] : live_)
        if (t->direction == Direction::Send && t->status == TRANSFER_STATUS_TRANSFERRING)
            peers.insert(t->peerId);
    if (peers.isEmpty())
        rateTimer_.stop();
    for (const QString& p : std::as_const(peers))
        pumpPeer(p);
}

void TransferEngine::startReading(Live& t)
{
    std::vector<ReadWorker::Source> sources;
    sources.reserve(t.manifest->files.size());
    for (const auto& f : t.manifest->files)
        sources.push_back({f.fileId, f.sourcePath, f.size, f.mtimeNs});
    const uint64_t id = t.id;
    t.reader =
        std::make_unique<ReadWorker>(std::move(sources), static_cast<size_t>(kChunkSize), kReadAhead, [this, id] {
            QMetaObject::invokeMethod(
                this,
                [this, id] {
                    if (Live* live = find(id))
                        pump(*live);
                },
                Qt::QueuedConnection);
        });
}

void TransferEngine::pump(Live& t)
{
    PeerLink* link = peers_->activeLink(t.peerId);
    if (!link || !t.reader)
        return;
    const uint64_t id = t.id;
    while (t.status == TRANSFER_STATUS_TRANSFERRING && !t.allSent && link->pendingBytes() < kHighWater) {
        if (rateLimit_ > 0 && budget_ <= 0) {
            if (!rateTimer_.isActive())
                rateTimer_.start();
            return;
        }
        ReadWorker::Chunk chunk;
        if (!t.reader->take(&chunk)) {
            t.allSent = t.reader->finished();
            return; // the worker calls again once it has more
        }
        if (chunk.failure != 0) {
            logWarn(kTag, QStringLiteral("transfer %1: %2").arg(id).arg(chunk.error));
            sendControl(t, Action::FAIL, static_cast<uint32_t>(chunk.failure));
            finish(id, TRANSFER_STATUS_FAILED, chunk.failure);
            return;
        }
        pelu_wire::FileChunk head;
        head.set_transferid(t.wireId);
        head.set_fileid(chunk.fileId);
        head.set_offset(chunk.offset);
        if (chunk.last) {
            head.set_last(true);
            head.set_digest(chunk.digest);
        }
        link->sendChunk(head, chunk.data);
        t.done += chunk.data.size();
        if (rateLimit_ > 0)
            budget_ -= static_cast<qint64>(chunk.data.size()) + 64;
        t.reader->recycle(std::move(chunk.data));
        noteProgress(t);
    }
}

} // namespace pelu::core
