// A pelu-peer sends a folder of photos and videos to the real core in this process; the
// controller saves the received transfer into a temporary pictures folder: outcomes, records
// in the persisted-state store and their trimming, a second save, a vanished file, a failing
// write and a refused permission.
#include "../e2e/peer_process.h"
#include "../records/real_core_records.h"
#include "bridge/ffi_event_stream.h"
#include "foundation/persisted_state_store.h"
#include "gallery/gallery_export_controller.h"
#include "gallery_test_support.h"

#include "../files/files_fixtures.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace std::chrono_literals;
using namespace pelu::test;
namespace pb = core2host_entity;
using Json = nlohmann::ordered_json;

// In name order, like the listing from filesIn, so the two can be compared directly. Three are
// images and one is a video.
const QStringList kNames{"a.jpg", "b.png", "c.heic", "d.mp4"};

// One received transfer shared by the tests (the core starts once per process).
struct Received {
    QTemporaryDir home;
    PeerProcess sender;
    QTemporaryDir senderHome;
    uint64_t transferId = 0;
    // Where the accepted files are expected to land. One test compares the saved copies with these
    // files, and another deletes one of them.
    QString downloads;
};

// A plain pointer, so that the peer process and the temporary folders end with the suite and not
// during static destruction.
Received* received = nullptr;

QCoro::Task<std::optional<pb::ReceiveRecord>> fetch(uint64_t id)
{
    core2host::Request_GetReceiveRecord request;
    request.set_transferid(id);
    const auto answer = co_await FFICaller::instance().getReceiveRecord(request);
    // The first half of the answer is empty when the call failed, and callers see that as no
    // record.
    if (!answer.first)
        co_return std::nullopt;
    co_return answer.first->receiverecord();
}

class GalleryExportCoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the first assertion, so the teardown can free it even when the setup stops
        // early.
        received = new Received;
        Received& r = *received;
        ASSERT_TRUE(startCore(r.home.path()));
        // The event stream has to run before the peer sends anything, or the offer could pass
        // unnoticed.
        awaitTask(FFIEventStream::instance().init());
        r.downloads = QDir(r.home.path()).filePath(QStringLiteral("downloads"));

        const QString folder = QDir(r.senderHome.path()).filePath(QStringLiteral("Camera"));
        ASSERT_TRUE(writeImage(QDir(folder).filePath("a.jpg"), 64, 48));
        ASSERT_TRUE(writeImage(QDir(folder).filePath("b.png"), 32, 32));
        ASSERT_TRUE(writeHeic(QDir(folder).filePath("c.heic"), 64, 64));
        ASSERT_TRUE(writeVideo(QDir(folder).filePath("d.mp4"), 64, 48));

        // The peer needs this core's id and listening port to connect to it.
        const auto self = awaitTask(FFICaller::instance().getLocalPeerInfo({}));
        ASSERT_TRUE(self.first);
        ASSERT_TRUE(r.sender.start(QDir(r.senderHome.path()).filePath(QStringLiteral("peer"))));
        const auto linked = r.sender.command(QStringLiteral("connect %1 %2 127.0.0.1")
                                                 .arg(QString::fromStdString(self.first->peerid()))
                                                 .arg(self.first->listenport()));
        ASSERT_TRUE(linked && *linked == QLatin1String("ok connect"));

        std::optional<uint64_t> offered;
        bool changed = false;
        // Both subscriptions are made before the send command, since the offer may arrive while
        // that command is still running. They refer to locals, and end with this function.
        Subscription onNew = FFIEventStream::instance().onNewReceivedRecord(
            [&](const core2host::Event& e) { offered = e.newreceivedrecord().transferid(); });
        Subscription onChange =
            FFIEventStream::instance().onReceivedRecordChanged([&](const core2host::Event&) { changed = true; });
        const auto sent = r.sender.command(
            QStringLiteral("send-media %1 --to %2").arg(folder, QString::fromStdString(self.first->peerid())));
        ASSERT_TRUE(sent && sent->startsWith(QLatin1String("ok send-media"))) << (sent ? sent->toStdString() : "");
        // A good answer from the peer does not mean that the event has been delivered here yet, so
        // the loop is pumped until it has.
        ASSERT_TRUE(pumpUntil([&] { return offered.has_value(); }));
        r.transferId = *offered;

        core2host::Request_AcceptReceiveFile accept;
        accept.set_transferid(r.transferId);
        ASSERT_TRUE(awaitTask(FFICaller::instance().acceptReceiveFile(accept)).second.isOk());
        for (;;) {
            // Cleared before the record is fetched, not after. A change that arrives during the
            // fetch then stays noted and the wait below ends at once; clearing it later would lose
            // that change and could leave the loop waiting for another.
            changed = false;
            const auto record = awaitTask(fetch(r.transferId));
            ASSERT_TRUE(record);
            // Relies on the order of the status values: those from cancelled upwards count as a
            // bad end, while completed lies below them.
            ASSERT_LT(record->status(), pb::TRANSFER_STATUS_CANCELLED) << "the transfer ended badly";
            if (record->status() == pb::TRANSFER_STATUS_COMPLETED)
                break;
            // The limit applies to each wait for a change, not to the transfer as a whole.
            ASSERT_TRUE(pumpUntil([&] { return changed; }, 60000)) << "no progress";
        }
    }

    static void TearDownTestSuite()
    {
        delete received;
        received = nullptr;
    }

    static pb::ReceiveRecord record()
    {
        pb::ReceiveRecord r;
        r.set_transferid(received->transferId);
        return r;
    }
    static QString transferId() { return QString::number(received->transferId); }

    // The caller and the clock stay at their defaults, so the manifest comes from the running
    // core. With a null library the saves go to the desktop's own pictures folder, which the
    // caller must have redirected first.
    static std::unique_ptr<ReceiveGalleryExportController>
    makeController(std::shared_ptr<GalleryExportPreferences> prefs, PhotoLibrary* library)
    {
        ReceiveGalleryExportController::Dependencies deps;
        deps.preferences = std::move(prefs);
        deps.library = library;
        return std::make_unique<ReceiveGalleryExportController>(std::move(deps));
    }

    // Keyed by file name, so that the tests do not depend on the order of the items. This needs
    // distinct names, which the four files have.
    static QMap<QString, QString> statusByName(const ReceiveGalleryExportController& controller)
    {
        QMap<QString, QString> out;
        for (const auto& item : controller.itemsForTransfer(transferId()))
            out.insert(item.fileName, receiveGalleryExportStatusName(item.status));
        return out;
    }

    // Hidden files are listed too, so a temporary file left behind under a dotted name would make
    // the comparison fail.
    static QStringList filesIn(const QString& dir)
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(GalleryExportCoreTest, SavesEveryMediaIntoThePicturesAlbumOnceAndTrimsTheRecords)
{
    // The pictures folder as the desktop names it, moved into the test's folder.
    const QString config = QDir(received->home.path()).filePath(QStringLiteral("config"));
    const QString pictures = QDir(received->home.path()).filePath(QStringLiteral("Pictures"));
    // On Linux, QStandardPaths reads the pictures folder from this file inside the configuration
    // folder, so both the file and the variable below are needed.
    writeBytes(QDir(config).filePath(QStringLiteral("user-dirs.dirs")),
               QStringLiteral("XDG_PICTURES_DIR=\"%1\"\n").arg(pictures).toUtf8());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    ASSERT_TRUE(QDir().mkpath(pictures));
    // Stops the test before any save if the redirection did not take hold; the files would
    // otherwise land in the real pictures folder.
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);

    // Earlier records of other transfers: 1,998 saved ones, the oldest first in time.
    const auto store = PersistedStateStore::open(QDir(received->home.path()).filePath(QStringLiteral("docs")));
    Json old = Json::object();
    // Four new records will bring these 1,998 to 2,002. The times rise with i, which makes entries
    // 0 and 1 the oldest.
    for (int i = 0; i < 1998; ++i)
        old["424242:" + std::to_string(i)] =
            Json{{"transferId", "424242"}, {"fileId", std::to_string(i)}, {"localPath", "/x"}, {"fileName", "x.jpg"},
                 {"kind", "image"},        {"isLivePhoto", false},        {"status", "saved"}, {"updatedAt", 1000 + i}};
    // The store holds the records as one JSON string that itself contains JSON, hence the dump
    // here and the parse after reading back.
    ASSERT_TRUE(store->write(ReceiveGalleryExportRepository::kItemsKey, Json(old.dump())));

    LogCapture log;
    auto controller = makeController(std::make_shared<PersistedStatePreferences>(store), nullptr);
    QList<ReceiveGalleryExportNotice> notices;
    Subscription sub = controller->notices().subscribe([&](const auto& n) { notices.append(n); });

    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    const QString album = QDir(pictures).filePath(QStringLiteral("Pelu"));
    ASSERT_EQ(filesIn(album), kNames) << log.lines().join(QLatin1Char('\n')).toStdString();
    for (const QString& name : kNames) {
        QFile a(QDir(album).filePath(name)), b(QDir(received->downloads).filePath(name));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // The bytes must match the download exactly: saving copies a file and does not encode it
        // again.
        EXPECT_EQ(a.readAll(), b.readAll()) << name.toStdString();
    }
    EXPECT_EQ(
        statusByName(*controller),
        (QMap<QString, QString>{{"a.jpg", "saved"}, {"b.png", "saved"}, {"c.heic", "saved"}, {"d.mp4", "saved"}}));
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0].savedCount, 4);
    EXPECT_EQ(notices[0].failedCount, 0);
    // The three images include the HEIC file. No file here is a live photo, so both counts for
    // those stay 0.
    EXPECT_EQ(log.count(QStringLiteral("INFO"),
                        QStringLiteral("[ReceiveAutoGallerySave] auto save finished, transferId=") + transferId() +
                            QStringLiteral(", image=3, video=1, dynamicStandardSaved=0, "
                                           "staticFallbackSaved=0, failed=0")),
              1);

    // 2,002 records are trimmed to 2,000: the two oldest saved ones go.
    const Json stored = Json::parse(store->read(ReceiveGalleryExportRepository::kItemsKey)->get<std::string>());
    EXPECT_EQ(stored.size(), 2000u);
    EXPECT_FALSE(stored.contains("424242:0"));
    EXPECT_FALSE(stored.contains("424242:1"));
    EXPECT_TRUE(stored.contains("424242:2"));
    // The trimming must spare the records just written, whatever it removes from the older ones.
    for (const auto& item : controller->itemsForTransfer(transferId()))
        EXPECT_TRUE(stored.contains(item.recordKey().toStdString()));

    // A second save finds everything saved: nothing is written, no notice.
    const std::string before = store->read(ReceiveGalleryExportRepository::kItemsKey)->dump();
    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    EXPECT_EQ(filesIn(album), kNames);
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(store->read(ReceiveGalleryExportRepository::kItemsKey)->dump(), before);
    // The setting belongs to the process, so it is removed before other tests run.
    qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(GalleryExportCoreTest, RefusedPermissionMarksEveryEntryAndWritesNothing)
{
    QTemporaryDir dir;
    TestPhotoLibrary library(dir.filePath(QStringLiteral("Pictures")));
    library.requirement = GalleryWritePermissionRequirement::addOnlyAccess;
    // Nothing has been decided yet, so the library has to ask, and the answer set below is a
    // refusal.
    library.authorization = PhotoLibraryAuthorization::notDetermined;
    library.answer = PhotoLibraryAuthorization::denied;
    ReportRecorder reports;
    auto controller = makeController(std::make_shared<MemoryPreferences>(), &library);

    EXPECT_TRUE(awaitTask(controller->retryRecord(record())));
    // One question covers all four files; the refusal is then applied to each entry without asking
    // again.
    EXPECT_EQ(library.requests, 1);
    const auto statuses = statusByName(*controller);
    EXPECT_EQ(statuses.size(), 4);
    for (const QString& status : statuses)
        EXPECT_EQ(status, QStringLiteral("blockedByPermission"));
    // Not even an empty album folder may be left behind after a refusal.
    EXPECT_FALSE(QFileInfo::exists(library.desktop.albumPath()));
    const auto permission = reports.named(QStringLiteral("permission"));
    // Reported once for the save, not once for each file.
    ASSERT_EQ(permission.size(), 1);
    EXPECT_EQ(permission[0].value("granted"), 0);
}

TEST_F(GalleryExportCoreTest, VanishedFileIsMissingAndAFailingWriteIsFailedOnce)
{
    QTemporaryDir dir;
    TestPhotoLibrary library(dir.filePath(QStringLiteral("Pictures")));
    // Makes the video write fail while images still go through, so one save yields saved, missing
    // and failed entries together.
    library.failVideos = true;
    ReportRecorder reports;
    LogCapture log;
    auto prefs = std::make_shared<MemoryPreferences>();
    auto controller = makeController(prefs, &library);
    // Removes the file from the folder shared by the suite, after the core has already listed it
    // as received. The first test still compares this file, so this one must run after it, as it
    // does in declaration order.
    ASSERT_TRUE(QFile::remove(QDir(received->downloads).filePath(QStringLiteral("c.heic"))));

    QList<ReceiveGalleryExportNotice> notices;
    Subscription sub = controller->notices().subscribe([&](const auto& n) { notices.append(n); });
    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    EXPECT_EQ(
        statusByName(*controller),
        (QMap<QString, QString>{{"a.jpg", "saved"}, {"b.png", "saved"}, {"c.heic", "missing"}, {"d.mp4", "failed"}}));
    EXPECT_EQ(library.albumFiles(), (QStringList{"a.jpg", "b.png"}));
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0].savedCount, 2);
    // A missing file counts as failed in the notice: c.heic and d.mp4 make two.
    EXPECT_EQ(notices[0].failedCount, 2);
    EXPECT_EQ(log.count(QStringLiteral("WARN"),
                        QStringLiteral("[GallerySave] write failed, platform=linux, "
                                       "mediaKind=video, operation=save_video, errorCode=disk_full")),
              1);
    EXPECT_EQ(reports.named(QStringLiteral("gallery_write_failed")).size(), 1);
    const auto failed = controller->itemsForTransfer(transferId());
    // Looked up by name, since the position of the video among the items is not part of what is
    // tested.
    const auto video = std::find_if(failed.begin(), failed.end(), [](const auto& i) { return i.fileName == "d.mp4"; });
    ASSERT_NE(video, failed.end());
    EXPECT_EQ(video->error, QStringLiteral("no space left"));

    // The next save tries the failed video again but not the missing file.
    library.failVideos = false;
    // The same controller and preferences are used again, so this save starts from the statuses
    // that the first one stored.
    EXPECT_FALSE(awaitTask(controller->retryRecord(record())));
    EXPECT_EQ(statusByName(*controller)["d.mp4"], QStringLiteral("saved"));
    EXPECT_EQ(statusByName(*controller)["c.heic"], QStringLiteral("missing"));
    EXPECT_EQ(library.albumFiles(), (QStringList{"a.jpg", "b.png", "d.mp4"}));
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 2; }));
    // The notice covers this save alone: one video saved, while the earlier images and the skipped
    // missing file are not counted again.
    EXPECT_EQ(notices[1].savedCount, 1);
    EXPECT_EQ(notices[1].failedCount, 0);
}

} // namespace
} // namespace pelu
