// Transfers between two cores in one process, and offers crafted by a hand-driven peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "case_name.h"
#include "core_harness.h"
#include "core_log_file.h"
#include "test_files.h"
#include "transfer_covers.h"
#include "transfer_io.h"
#include "transfer_pair.h"

using namespace std::chrono_literals;
using namespace core2host_entity;
using pelu::test::listTree;
using pelu::test::pollUntil;
using pelu::test::RawPeer;
using pelu::test::RunningCore;
using pelu::test::TransferPair;

using pelu::test::readCoreLog;

namespace {

using pelu::test::readFile;
using pelu::test::writeFile;

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

TEST_F(TransferPair, SendFileChecksItsTargetAndItems)
{
    writeFile(source.filePath("f.txt"), "x");
    EXPECT_EQ(a->code(send({source.filePath("f.txt")}, std::string(32, 'e'))), core2host::PARAM_ERROR);
    EXPECT_EQ(a->code(send({})), core2host::PARAM_ERROR);
    EXPECT_EQ(a->code(send({QStringLiteral("relative.txt")})), core2host::PARAM_ERROR);
    EXPECT_EQ(a->code(send({source.filePath("missing.txt")})), core2host::PARAM_ERROR);
    // Nothing was recorded for the refused sends.
    EXPECT_EQ(a->call([](auto& q) { q.mutable_pagepullsentrecords(); }).pagepullsentrecords().sendrecords_size(), 0);
}

TEST_F(TransferPair, AcceptedFilesArriveAndBothRecordsComplete)
{
    writeFile(source.filePath("photo.png"), QByteArray(5000, 'p'));
    writeFile(source.filePath("notes.txt"), "hello notes");
    writeFile(source.filePath("tree/inner/deep.bin"), QByteArray(700000, 'd'));
    QDir().mkpath(source.filePath("tree/empty"));
    writeFile(source.filePath("tree/zero"), QByteArray());

    const auto r = send({source.filePath("photo.png"), source.filePath("notes.txt"), source.filePath("tree")});
    ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
    const uint64_t sentId = r.sendfile().transferid();
    ASSERT_EQ(r.sendfile().previewtargets_size(), 1);
    EXPECT_EQ(r.sendfile().previewtargets(0).sourcepath(), source.filePath("photo.png").toStdString());
    EXPECT_TRUE(a->host.waitEvent(
        [&](const auto& e) { return e.has_sentrecordchanged() && e.sentrecordchanged().transferid() == sentId; }));

    const auto pending = sentRecord(sentId);
    EXPECT_EQ(pending.status(), TRANSFER_STATUS_PENDING);
    EXPECT_EQ(pending.receiverdeviceid(), idB);
    EXPECT_EQ(pending.totalitemcount(), 3u);
    EXPECT_EQ(pending.totalfilecount(), 4u);
    EXPECT_EQ(pending.totaldirectorycount(), 3u);
    // photo.png counts as media by its extension.
    EXPECT_EQ(pending.mediacount(), 1u);
    EXPECT_EQ(pending.filecount(), 1u);
    EXPECT_EQ(pending.directorycount(), 1u);
    EXPECT_EQ(pending.totalsize(), 5000u + 11u + 700000u);

    const uint64_t id = offered();
    ASSERT_NE(id, 0u);
    const auto offer = receivedRecord(id);
    EXPECT_EQ(offer.status(), TRANSFER_STATUS_PENDING);
    EXPECT_EQ(offer.senderdeviceid(), idA);
    EXPECT_EQ(offer.totalsize(), pending.totalsize());
    EXPECT_TRUE(listTree(downloads).isEmpty());

    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED));
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));
    EXPECT_EQ(listTree(downloads),
              (QStringList{"notes.txt", "photo.png", "tree", "tree/empty", "tree/inner", "tree/inner/deep.bin",
                           "tree/zero"}));
    EXPECT_EQ(readFile(downloads + "/tree/inner/deep.bin"), readFile(source.filePath("tree/inner/deep.bin")));
    EXPECT_EQ(readFile(downloads + "/notes.txt"), "hello notes");

    const auto done = receivedRecord(id);
    ASSERT_TRUE(done.has_completedcontext());
    EXPECT_EQ(done.receiverfilecontext().fileinfomap().at(1).localfilepath(), (downloads + "/photo.png").toStdString());
    // Status changes come without progress; the host fetches the record for them.
    EXPECT_TRUE(b->host.waitEvent([&](const auto& e) {
        return e.has_receivedrecordchanged() && e.receivedrecordchanged().transferid() == id &&
            !e.receivedrecordchanged().has_runtimeprogress();
    }));

    // Deleting: only ended records, and only from their own list.
    auto deleteSent = [&](uint64_t t) {
        return a->code(a->call([&](auto& q) { q.mutable_deletesendrecord()->set_transferid(t); }));
    };
    EXPECT_EQ(deleteSent(id + 1000), core2host::PARAM_ERROR);
    EXPECT_EQ(a->code(a->call([&](auto& q) { q.mutable_deletereceiverecord()->set_transferid(sentId); })),
              core2host::PARAM_ERROR);
    EXPECT_EQ(deleteSent(sentId), core2host::OK);
    EXPECT_EQ(a->call([](auto& q) { q.mutable_pagepullsentrecords(); }).pagepullsentrecords().sendrecords_size(), 0);
}

TEST_F(TransferPair, ALargeFileStreamsThroughFullQueuesIntact)
{
    // Far more than the sender's queue on the link, the receiver's write queue and the read
    // ahead: each has to drain and wake its side up again.
    QByteArray big(96 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i / 4096);
    writeFile(source.filePath("large.bin"), big);
    const uint64_t sentId = send({source.filePath("large.bin")}).sendfile().transferid();
    const uint64_t id = offered();
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED, 60s));
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));
    EXPECT_TRUE(readFile(downloads + "/large.bin") == big);
}

TEST_F(TransferPair, BoundPreviewIsCopiedAndReported)
{
    writeFile(source.filePath("photo.png"), "png");
    const auto r = send({source.filePath("photo.png")});
    ASSERT_EQ(a->code(r), core2host::OK);
    const uint64_t id = r.sendfile().transferid();
    const uint64_t fileId = r.sendfile().previewtargets(0).fileid();
    const QString preview = source.filePath("preview.jpg");
    writeFile(preview, "thumbnail bytes");
    auto bind = [&](uint64_t file, const QString& path) {
        return a->code(a->call([&](auto& q) {
            auto* request = q.mutable_bindtransferpreview();
            request->set_transferid(id);
            request->set_fileid(file);
            request->set_previewpath(path.toStdString());
        }));
    };
    EXPECT_EQ(bind(fileId + 7, preview), core2host::PARAM_ERROR);
    EXPECT_EQ(bind(fileId, source.filePath("missing.jpg")), core2host::PARAM_ERROR);
    ASSERT_EQ(bind(fileId, preview), core2host::OK);
    QFile::remove(preview); // the host deletes its copy after the answer

    const std::string kept = sentRecord(id).transferitemcontext().transferitemnodelist(0).filenode().previewpath();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(readFile(QString::fromStdString(kept)), "thumbnail bytes");
    const auto items = a->call([&](auto& q) { q.mutable_pagetransferitems()->set_transferid(id); });
    EXPECT_EQ(items.pagetransferitems().items(0).previewpath(), kept);
    EXPECT_EQ(items.pagetransferitems().direction(), core2host::TRANSFER_DETAIL_DIRECTION_SEND);
}

// Makes a core's database refuse the writes a trigger picks, with the text a failing disk would
// give; the core's own connection sees the trigger at its next statement.
void refuseWrites(const QString& home, const char* trigger)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(home + QStringLiteral("/db/pelucore.db")).constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 30000);
    const std::string sql = std::string("CREATE TRIGGER refused ") + trigger +
        " BEGIN SELECT RAISE(ABORT, 'the disk refused the write'); END;";
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

const char kRefuseCompleted[] = "BEFORE UPDATE OF status ON transfers WHEN NEW.status = 4";
const char kRefuseFilesDone[] = "BEFORE UPDATE OF completed ON transfer_files WHEN NEW.completed = 1";

struct StoreFailureCase {
    const char* name;
    bool receiverRefuses; // whose database refuses; the other one works
    const char* trigger;
};

class StoreFailure : public TransferPair, public ::testing::WithParamInterface<StoreFailureCase> {};

// A write the database refuses at the end of a transfer, for good, changes nothing of the end:
// every file is in, so both hosts see COMPLETED; the refusing side logs the database's text
// and that the end is not stored yet.
TEST_P(StoreFailure, TheEndStillReachesBothHosts)
{
    const StoreFailureCase& c = GetParam();
    writeFile(source.filePath("notes.txt"), "hello notes");
    const uint64_t sentId = send({source.filePath("notes.txt")}).sendfile().transferid();
    const uint64_t id = offered();
    ASSERT_NE(id, 0u);
    const QString refusingHome = c.receiverRefuses ? homeB.path() : homeA.path();
    refuseWrites(refusingHome, c.trigger);
    ASSERT_EQ(accept(id), core2host::OK);

    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED));
    EXPECT_EQ(readFile(downloads + "/notes.txt"), "hello notes");
    const std::string log = readCoreLog(refusingHome);
    EXPECT_NE(log.find("the disk refused the write"), std::string::npos) << log;
    EXPECT_NE(log.find("TRANSFER_STATUS_COMPLETED 0, not stored yet"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(, StoreFailure,
                         ::testing::Values(StoreFailureCase{"ReceiverEnd", true, kRefuseCompleted},
                                           StoreFailureCase{"ReceivedFiles", true, kRefuseFilesDone},
                                           StoreFailureCase{"SenderEnd", false, kRefuseCompleted},
                                           StoreFailureCase{"SentFiles", false, kRefuseFilesDone}),
                         pelu::test::CaseName());

TEST_F(TransferPair, APreviewTheDatabaseRefusesIsAnErrorAndLeavesNoCopy)
{
    writeFile(source.filePath("photo.png"), "png");
    const auto r = send({source.filePath("photo.png")});
    ASSERT_EQ(a->code(r), core2host::OK);
    const QString preview = source.filePath("preview.jpg");
    writeFile(preview, "thumbnail bytes");
    refuseWrites(homeA.path(), "BEFORE UPDATE OF preview_path ON transfer_files");
    const auto answer = a->call([&](auto& q) {
        auto* bind = q.mutable_bindtransferpreview();
        bind->set_transferid(r.sendfile().transferid());
        bind->set_fileid(r.sendfile().previewtargets(0).fileid());
        bind->set_previewpath(preview.toStdString());
    });
    EXPECT_EQ(a->code(answer), core2host::SYSTEM_ERROR);
    EXPECT_TRUE(QDir(homeA.path() + QStringLiteral("/db/previews")).entryList(QDir::Files).isEmpty());
    EXPECT_NE(readCoreLog(homeA.path()).find("the disk refused the write"), std::string::npos);
}

// The sender's card covers travel with the offer; the receiver keeps PNG and JPEG covers of a
// bounded size as the items' previews and drops anything else.
TEST_F(TransferPair, CoversTravelWithTheOfferAndTheReceiverKeepsOnlyImages)
{
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "cover one";
    const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "cover two";
    struct Case {
        const char* name;
        std::string cover;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a.png", png, true},
        {"b.jpg", jpeg, true},
        {"c.png", "<svg>not a raster cover</svg>", false},
        {"d.png", png + std::string(pelu::core::kMaxCoverBytes, 'x'), false},
        {"e.png", "", false},
    };
    // A cover reaches its name only whole: renamed there, never written under it.
    const QString previews = homeB.path() + QStringLiteral("/db/previews");
    ASSERT_TRUE(QDir().mkpath(previews));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(previews).constData(),
                                  IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    const auto r = a->call([&](auto& q) {
        auto* s = q.mutable_sendfile();
        s->set_destdeviceid(idB);
        s->set_protocolversion(2);
        for (const Case& c : cases) {
            writeFile(source.filePath(QString::fromLatin1(c.name)), "picture");
            auto* item = s->add_waitsenditems();
            item->set_itemtype(WAIT_SEND_ITEM_TYPE_FILE);
            item->mutable_file()->set_absolutefilepath(source.filePath(QString::fromLatin1(c.name)).toStdString());
            item->set_cardpreviewbytes(c.cover);
        }
    });
    ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
    const uint64_t id = offered();
    ASSERT_NE(id, 0u);
    const auto items = b->topItems(id);
    ASSERT_EQ(items.size(), cases.size());
    QStringList keptNames;
    for (size_t i = 0; i < items.size(); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(items[i].name(), c.name);
        const QString kept = QString::fromStdString(items[i].previewpath());
        if (!c.kept) {
            EXPECT_TRUE(kept.isEmpty()) << c.name << ": " << kept.toStdString();
            continue;
        }
        ASSERT_FALSE(kept.isEmpty()) << c.name;
        EXPECT_TRUE(kept.startsWith(previews)) << kept.toStdString();
        EXPECT_EQ(readFile(kept), QByteArray::fromStdString(c.cover)) << c.name;
        keptNames.append(QFileInfo(kept).fileName());
    }
    alignas(inotify_event) char events[64 * 1024];
    const ssize_t got = ::read(watch, events, sizeof(events));
    ::close(watch);
    ASSERT_GT(got, 0);
    QStringList arrived;
    for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        const QString name = QString::fromLocal8Bit(e->name);
        if (keptNames.contains(name)) {
            EXPECT_EQ(e->mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0u) << name.toStdString();
            if (e->mask & IN_MOVED_TO)
                arrived.append(name);
        }
        at += ssize_t(sizeof(inotify_event) + e->len);
    }
    arrived.sort();
    keptNames.sort();
    EXPECT_EQ(arrived, keptNames);
    // Nothing else is left in the folder: no temporary file, no refused cover.
    EXPECT_EQ(QDir(previews).entryList(QDir::Files | QDir::Hidden, QDir::Name), keptNames);
    // The sender's own record names no preview until one is bound.
    for (const auto& item : a->topItems(r.sendfile().transferid()))
        EXPECT_TRUE(item.previewpath().empty());
}

TEST_F(TransferPair, RejectCancelsBothSides)
{
    writeFile(source.filePath("f.txt"), "x");
    const uint64_t sentId = send({source.filePath("f.txt")}).sendfile().transferid();
    const uint64_t id = offered();
    ASSERT_EQ(b->code(b->call([&](auto& q) { q.mutable_rejectreceivefile()->set_transferid(id); })), core2host::OK);
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_CANCELLED));
    EXPECT_EQ(sentRecord(sentId).cancelledcontext().transfercancelledreason(),
              TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
    EXPECT_EQ(receivedRecord(id).cancelledcontext().transfercancelledreason(),
              TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
    // Ended: neither accept nor a second reject.
    EXPECT_EQ(accept(id), core2host::PARAM_ERROR);
    EXPECT_TRUE(listTree(downloads).isEmpty());
}

struct SourceCase {
    const char* name;
    void (*change)(const QString& path);
    TransferFailedReason reason;
};

class SourceChange : public TransferPair, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceChange, FailsBothSidesWithItsReason)
{
    const QString path = source.filePath("doc.txt");
    writeFile(path, "original content");
    const uint64_t sentId = send({path}).sendfile().transferid();
    const uint64_t id = offered();
    GetParam().change(path);
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_FAILED));
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_FAILED));
    EXPECT_EQ(sentRecord(sentId).failedcontext().transferfailedreason(), GetParam().reason);
    EXPECT_EQ(receivedRecord(id).failedcontext().transferfailedreason(), GetParam().reason);
    EXPECT_TRUE(listTree(downloads).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(, SourceChange,
                         ::testing::Values(SourceCase{"removed", [](const QString& p) { QFile::remove(p); },
                                                      TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND},
                                           SourceCase{"rewritten",
                                                      [](const QString& p) { writeFile(p, "different content!"); },
                                                      TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED}),
                         pelu::test::CaseName());

TEST_F(TransferPair, AcceptIntoAnUnwritableFolderFailsWithItsReasonAndCanBeAcceptedAgain)
{
    writeFile(source.filePath("f.txt"), "x");
    const uint64_t sentId = send({source.filePath("f.txt")}).sendfile().transferid();
    const uint64_t id = offered();
    QDir(downloads).removeRecursively();
    writeFile(downloads, "now a file");
    const auto refused = acceptAnswer(id);
    EXPECT_EQ(b->code(refused), core2host::SYSTEM_ERROR);
    EXPECT_EQ(refused.metadata().errinfo(),
              "download folder is not writable: " + downloads.toStdString() + " (not a folder)");
    EXPECT_EQ(statusOf(*b, false, id), TRANSFER_STATUS_PENDING);
    EXPECT_EQ(statusOf(*a, true, sentId), TRANSFER_STATUS_PENDING);
    // Mended, the same transfer is accepted.
    QFile::remove(downloads);
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED));
    EXPECT_EQ(readFile(downloads + "/f.txt"), "x");
}

// Files may not grow past a limit while it is set (as when the disk fills up); writes past it
// fail instead of raising a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST_F(TransferPair, AWriteThatFailsMidwayFailsBothSidesAndLeavesNoPartFile)
{
    // Past the write-back steps, so flushes are on the way when the writes start failing.
    QByteArray big(48 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i / 4096);
    writeFile(source.filePath("large.bin"), big);
    const uint64_t sentId = send({source.filePath("large.bin")}).sendfile().transferid();
    const uint64_t id = offered();
    {
        const FileSizeLimit limit(20 * 1024 * 1024);
        ASSERT_EQ(accept(id), core2host::OK);
        ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_FAILED, 60s));
    }
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_FAILED));
    EXPECT_EQ(receivedRecord(id).failedcontext().transferfailedreason(), TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
    EXPECT_EQ(sentRecord(sentId).failedcontext().transferfailedreason(), TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
    EXPECT_TRUE(listTree(downloads).isEmpty());
    EXPECT_NE(readCoreLog(homeB.path()).find("cannot write large.bin.pelu-part: File too large"), std::string::npos);
}

TEST_F(TransferPair, LostLinkFailsOpenTransfersAndARestartFailsWhatWasLeft)
{
    writeFile(source.filePath("f.txt"), "x");
    const uint64_t sentId = send({source.filePath("f.txt")}).sendfile().transferid();
    const uint64_t id = offered();
    a->runtime.stop();
    EXPECT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_FAILED));

    // The sender's own record stayed PENDING when it stopped; its next start ends it, and
    // removes a cover that a crash left half written.
    const QString torn = homeA.path() + QStringLiteral("/db/previews/.cover-AbC123");
    writeFile(torn, "\x89PN");
    a = std::make_unique<RunningCore>(homeA.path().toStdString(), "Sender");
    EXPECT_EQ(statusOf(*a, true, sentId), TRANSFER_STATUS_FAILED);
    EXPECT_EQ(sentRecord(sentId).failedcontext().transferfailedreason(), TRANSFER_FAILED_REASON_UNKNOWN);
    EXPECT_FALSE(QFileInfo::exists(torn));
}

// The soft limit on open files while it is set, as many desktop sessions have it.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t files)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = std::min(files, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(TransferPair, AFolderOf22000FilesArrivesUnderAnOpenFileLimitOf1024)
{
    // 20,000 empty files and 2,000 small ones, in two folders; both cores share the limit.
    const QString dir = source.filePath("many");
    for (int i = 0; i < 22000; ++i) {
        const QString path = QStringLiteral("%1/%2/f%3").arg(dir).arg(i % 2).arg(i, 5, 10, QLatin1Char('0'));
        writeFile(path, i < 20000 ? QByteArray() : QByteArray::number(i).repeated(100));
    }
    const OpenFileLimit limit(1024);
    const auto r = send({dir}, {}, 120s);
    ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
    const uint64_t id = offered();
    size_t seen = b->host.eventCount();
    ASSERT_EQ(accept(id), core2host::OK);
    // Read on each change of status only: a record of 22,000 files is not cheap to build.
    TransferStatus status = TRANSFER_STATUS_TRANSFERRING;
    while (status == TRANSFER_STATUS_TRANSFERRING) {
        const auto changed = b->host.waitEvent(
            [&](const auto& e) {
                return e.has_receivedrecordchanged() && e.receivedrecordchanged().transferid() == id &&
                    !e.receivedrecordchanged().has_runtimeprogress();
            },
            600s, seen);
        ASSERT_TRUE(changed);
        seen = b->host.eventCount();
        status = statusOf(*b, false, id);
    }
    ASSERT_EQ(status, TRANSFER_STATUS_COMPLETED) << readCoreLog(homeB.path());
    ASSERT_TRUE(waitStatus(*a, true, r.sendfile().transferid(), TRANSFER_STATUS_COMPLETED));
    const QString got = downloads + QStringLiteral("/many");
    int files = 0;
    QDirIterator it(got, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        EXPECT_FALSE(it.fileName().endsWith(QLatin1String(".pelu-part"))) << it.filePath().toStdString();
    }
    EXPECT_EQ(files, 22000);
    for (const int i : {0, 19999, 20000, 21999}) {
        const QString rel = QStringLiteral("/%1/f%2").arg(i % 2).arg(i, 5, 10, QLatin1Char('0'));
        EXPECT_EQ(readFile(got + rel), readFile(dir + rel)) << rel.toStdString();
    }
}

TEST_F(TransferPair, RecordPagesHaveTheirCursors)
{
    writeFile(source.filePath("f.txt"), "x");
    std::vector<uint64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(send({source.filePath("f.txt")}).sendfile().transferid());
    std::vector<uint64_t> seen;
    uint64_t cursor = 0;
    for (int page = 0; page < 5; ++page) {
        const auto r = a->call([&](auto& q) {
            auto* p = q.mutable_pagepullsentrecords();
            if (cursor)
                p->set_cursor(cursor);
            p->set_pagesize(2);
        });
        for (const auto& rec : r.pagepullsentrecords().sendrecords())
            seen.push_back(rec.transferid());
        if (r.pagepullsentrecords().hasmore()) {
            ASSERT_NE(r.pagepullsentrecords().nextcursor(), 0u);
        }
        if (!r.pagepullsentrecords().hasmore())
            break;
        cursor = r.pagepullsentrecords().nextcursor();
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>(ids.rbegin(), ids.rend())));
    const auto batch = a->call([&](auto& q) {
        q.mutable_batchgetsendrecords()->add_transferids(ids[1]);
        q.mutable_batchgetsendrecords()->add_transferids(999999);
    });
    EXPECT_EQ(batch.batchgetsendrecords().sendrecords().size(), 1u);
    EXPECT_TRUE(batch.batchgetsendrecords().sendrecords().contains(ids[1]));
}

// Descriptors this process has open.
int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// A sender may interleave its files: the writer then closes the files it is not writing to
// and opens them again, so each still arrives whole while it holds only a few descriptors.
TEST(WriteWorkerFiles, InterleavedFilesArriveWholeWhileFewDescriptorsAreHeld)
{
    QTemporaryDir dir;
    constexpr int kFiles = 300;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, pelu::core::WriteWorker::Result> results;
    const int before = openDescriptors();
    int most = before;
    auto note = [&] {
        const int n = openDescriptors();
        std::lock_guard lock(mutex);
        most = std::max(most, n);
    };
    auto contentOf = [](int file, int piece) {
        return std::string(size_t(700 + file), char('a' + (file + piece) % 26));
    };
    auto pathOf = [&](int file) { return dir.filePath(QStringLiteral("f%1.pelu-part").arg(file)); };
    {
        pelu::core::WriteWorker writer(
            64 * 1024 * 1024,
            [&](pelu::core::WriteWorker::Result r) {
                note();
                std::lock_guard lock(mutex);
                results.emplace(r.fileId, r);
                changed.notify_all();
            },
            [] {});
        for (int f = 0; f < kFiles; ++f) {
            const QByteArray path = QFile::encodeName(pathOf(f));
            int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            if (!writer.takesDescriptor()) {
                ::close(fd);
                fd = -1;
            }
            writer.write(uint64_t(f + 1), fd, path, contentOf(f, 0), false, {});
            note();
        }
        for (int f = 0; f < kFiles; ++f) {
            writer.write(uint64_t(f + 1), -1, {}, contentOf(f, 1), true,
                         pelu::core::digestOf(contentOf(f, 0) + contentOf(f, 1)));
            note();
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return results.size() == size_t(kFiles); }));
    }
    for (int f = 0; f < kFiles; ++f) {
        const auto& r = results.at(uint64_t(f + 1));
        EXPECT_TRUE(r.ok) << f << ": " << r.error.toStdString();
        EXPECT_EQ(readFile(pathOf(f)).toStdString(), contentOf(f, 0) + contentOf(f, 1)) << f;
    }
    // The bounds of the queue, the files written, the flushes, and the listing's own.
    EXPECT_LE(most - before, 40);
    EXPECT_EQ(openDescriptors(), before);
}

// ---- a hand-driven sender ----

class CraftedOffer : public TransferPair {
protected:
    void SetUp() override
    {
        TransferPair::SetUp();
        ASSERT_TRUE(raw.link(b->port()));
        ASSERT_TRUE(b->waitStatus(raw.peerId().toStdString(), CONNECTION_STATUS_CONNECTED));
    }

    static pelu_wire::Frame offerOf(uint64_t wireId, const std::string& dir, const std::string& file, uint64_t size)
    {
        pelu_wire::Frame frame;
        auto* o = frame.mutable_offer();
        o->set_transferid(wireId);
        o->add_directories()->set_path(dir);
        auto* f = o->add_files();
        f->set_fileid(1);
        f->set_path(file);
        f->set_size(size);
        auto* item = o->add_items();
        item->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
        item->set_name(dir);
        return frame;
    }

    static pelu_wire::Frame chunkOf(uint64_t wireId, uint64_t offset, const std::string& data, bool last,
                                    const std::string& digest)
    {
        pelu_wire::Frame frame;
        auto* c = frame.mutable_chunk();
        c->set_transferid(wireId);
        c->set_fileid(1);
        c->set_offset(offset);
        c->set_data(data);
        c->set_last(last);
        c->set_digest(digest);
        return frame;
    }

    // The deadline only ends a hang: a loaded machine checks a large offer slowly.
    std::optional<pelu_wire::Frame> control(pelu_wire::TransferControl::Action action)
    {
        return raw.waitFrame([&](const auto& f) { return f.has_control() && f.control().action() == action; }, 30000);
    }

    RawPeer raw;
};

struct HostileCase {
    const char* name;
    const char* dir;
    const char* file;
};

class HostileNames : public CraftedOffer, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNames, AreRefusedAndNothingIsWritten)
{
    const size_t events = b->host.eventCount();
    raw.sendFrame(offerOf(41, GetParam().dir, GetParam().file, 4));
    const auto refused = control(pelu_wire::TransferControl::REFUSE);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->control().transferid(), 41u);
    EXPECT_FALSE(b->host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 300ms, events));
    EXPECT_TRUE(listTree(downloads).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(homeB.path() + "/x"));
    EXPECT_NE(readCoreLog(homeB.path()).find("refused"), std::string::npos);
    // The link stays; the peer may try again properly.
    EXPECT_EQ(b->device(raw.peerId().toStdString())->connectionstatus(), CONNECTION_STATUS_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(, HostileNames,
                         ::testing::Values(HostileCase{"parent_segment", "d", "../x"},
                                           HostileCase{"absolute_path", "d", "/x"},
                                           HostileCase{"escape_through_folder", "d", "d/../../x"},
                                           HostileCase{"folder_is_parent", "..", "../x"},
                                           HostileCase{"backslashes", "d", "d\\..\\..\\x"}),
                         pelu::test::CaseName());

TEST_F(CraftedOffer, ALinkInTheDownloadFolderIsNeverWrittenThrough)
{
    QTemporaryDir outside;
    QDir().mkpath(downloads);
    ASSERT_EQ(::symlink(outside.path().toUtf8().constData(), (downloads + "/dir").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((outside.path() + "/x.txt").toUtf8().constData(),
                        (downloads + "/x.txt.pelu-part").toUtf8().constData()),
              0);
    const std::string data = "payload";
    raw.sendFrame(offerOf(42, "dir", "dir/x.txt", data.size()));
    const uint64_t id = offered();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(control(pelu_wire::TransferControl::ACCEPT));
    raw.sendFrame(chunkOf(42, 0, data, true, pelu::core::digestOf(data)));
    ASSERT_TRUE(control(pelu_wire::TransferControl::COMPLETE));
    EXPECT_EQ(readFile(downloads + "/dir (1)/x.txt"), QByteArray::fromStdString(data));
    EXPECT_TRUE(listTree(outside.path()).isEmpty());
}

// 2,040 folders deep, 4,079 bytes the deepest: it cannot exist below any download folder.
TEST_F(CraftedOffer, AnOfferTooDeepForTheDownloadFolderIsRefused)
{
    pelu_wire::Frame deep;
    auto* o = deep.mutable_offer();
    o->set_transferid(46);
    std::string path = "d";
    o->add_directories()->set_path(path);
    for (int depth = 1; depth < 2040; ++depth) {
        path += "/d";
        o->add_directories()->set_path(path);
    }
    ASSERT_EQ(path.size(), 4079u);
    auto* item = o->add_items();
    item->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    item->set_name("d");
    const size_t events = b->host.eventCount();
    raw.sendFrame(deep);
    const auto refused = control(pelu_wire::TransferControl::REFUSE);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->control().transferid(), 46u);
    EXPECT_FALSE(b->host.waitEvent([](const auto& e) { return e.has_newreceivedrecord(); }, 300ms, events));
    EXPECT_TRUE(listTree(downloads).isEmpty());
    EXPECT_NE(readCoreLog(homeB.path())
                  .find("offer 46 from " + raw.peerId().toStdString() +
                        " refused: its paths are too long for the download folder"),
              std::string::npos);
}

// A receive cancelled half-way keeps its finished files and the folders holding them, and a
// folder into which someone else put a file; the other folders it made go.
TEST_F(CraftedOffer, ACancelledReceiveRemovesOnlyTheEmptyFoldersItMade)
{
    QDir().mkpath(downloads);
    pelu_wire::Frame frame;
    auto* o = frame.mutable_offer();
    o->set_transferid(47);
    for (const char* dir : {"t", "t/done", "t/open", "t/open/deeper", "t/empty", "t/theirs"})
        o->add_directories()->set_path(dir);
    const std::string data = "finished";
    auto addFile = [&](uint64_t fileId, const std::string& path) {
        auto* f = o->add_files();
        f->set_fileid(fileId);
        f->set_path(path);
        f->set_size(data.size());
    };
    addFile(1, "t/done/a.txt");
    addFile(2, "t/open/deeper/b.txt");
    auto* item = o->add_items();
    item->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    item->set_name("t");
    raw.sendFrame(frame);
    const uint64_t id = offered();
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(control(pelu_wire::TransferControl::ACCEPT));
    writeFile(downloads + "/t/theirs/mine.txt", "not the transfer's");
    raw.sendFrame(chunkOf(47, 0, data, true, pelu::core::digestOf(data)));
    pelu_wire::Frame half = chunkOf(47, 0, data.substr(0, 3), false, {});
    half.mutable_chunk()->set_fileid(2);
    raw.sendFrame(half);
    pollUntil([&] { return QFileInfo::exists(downloads + "/t/done/a.txt"); });
    ASSERT_EQ(readFile(downloads + "/t/done/a.txt"), QByteArray::fromStdString(data));
    ASSERT_EQ(b->code(b->call([&](auto& q) { q.mutable_cancelreceivefile()->set_transferid(id); })), core2host::OK);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_CANCELLED));
    EXPECT_EQ(listTree(downloads), (QStringList{"t", "t/done", "t/done/a.txt", "t/theirs", "t/theirs/mine.txt"}));
}

// Cut short by a stop, a receive starts paused the next time with its folders; a stop then
// removes the empty folders it made.
TEST_F(CraftedOffer, AReceiveCutShortStartsPausedAndItsStopRemovesItsEmptyFolders)
{
    raw.sendFrame(offerOf(48, "dir", "dir/x.bin", 8));
    const uint64_t id = offered();
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_EQ(listTree(downloads), QStringList{"dir"});
    b.reset();
    EXPECT_EQ(listTree(downloads), QStringList{"dir"});
    b = std::make_unique<RunningCore>(homeB.path().toStdString(), "Receiver");
    EXPECT_EQ(statusOf(*b, false, id), TRANSFER_STATUS_PAUSED);
    EXPECT_EQ(listTree(downloads), QStringList{"dir"});
    ASSERT_EQ(b->code(b->call([&](auto& q) { q.mutable_cancelreceivefile()->set_transferid(id); })), core2host::OK);
    EXPECT_EQ(statusOf(*b, false, id), TRANSFER_STATUS_CANCELLED);
    EXPECT_TRUE(listTree(downloads).isEmpty());
}

TEST_F(CraftedOffer, ACancelRightAfterTheOfferLeavesNothingPendingAndLaterOffersGoOn)
{
    // Big enough that its check is likely still running when the cancel arrives.
    pelu_wire::Frame big = offerOf(44, "big", "big/f0", 1);
    for (int i = 1; i < 20000; ++i) {
        auto* f = big.mutable_offer()->add_files();
        f->set_fileid(uint64_t(i) * 13 + 1);
        f->set_path("big/f" + std::to_string(i));
        f->set_size(1);
    }
    pelu_wire::Frame cancel;
    cancel.mutable_control()->set_transferid(44);
    cancel.mutable_control()->set_action(pelu_wire::TransferControl::CANCEL);
    raw.sendFrame(big);
    raw.sendFrame(cancel);
    raw.sendFrame(offerOf(45, "next", "next/x", 1));
    // Offers are taken in the order they came: once the later one is listed, the cancelled one
    // is either not taken or cancelled.
    auto page = [&] {
        return b->call([](auto& q) { q.mutable_pagepullreceiverecords()->set_pagesize(10); }).pagepullreceiverecords();
    };
    auto named = [](const ReceiveRecord& r) {
        return r.transferitemcontext().transferitemnodelist(0).dirnode().dirname();
    };
    auto listed = page();
    pollUntil([&] {
        listed = page();
        return listed.receiverecords_size() != 0 && named(listed.receiverecords(0)) == "next";
    });
    ASSERT_GE(listed.receiverecords_size(), 1);
    EXPECT_EQ(named(listed.receiverecords(0)), "next");
    EXPECT_EQ(listed.receiverecords(0).status(), TRANSFER_STATUS_PENDING);
    for (int i = 1; i < listed.receiverecords_size(); ++i)
        EXPECT_EQ(listed.receiverecords(i).status(), TRANSFER_STATUS_CANCELLED) << "the cancelled offer";
}

struct BadDataCase {
    const char* name;
    uint64_t offset;
    std::string data;
    bool lastWithGoodHash;
};

class BadData : public CraftedOffer, public ::testing::WithParamInterface<BadDataCase> {};

TEST_P(BadData, FailsAsCorruptedAndLeavesNoPartFile)
{
    raw.sendFrame(offerOf(43, "dir", "dir/x.bin", 8));
    const uint64_t id = offered();
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(control(pelu_wire::TransferControl::ACCEPT));
    raw.sendFrame(chunkOf(43, 0, "abcd", false, {}));
    const BadDataCase& c = GetParam();
    raw.sendFrame(chunkOf(43, c.offset, c.data, true,
                          c.lastWithGoodHash ? pelu::core::digestOf("abcd" + c.data) : pelu::core::digestOf("nope")));
    const auto failed = control(pelu_wire::TransferControl::FAIL);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->control().reason(), static_cast<uint32_t>(TRANSFER_FAILED_REASON_DATA_CORRUPTED));
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_FAILED));
    EXPECT_EQ(receivedRecord(id).failedcontext().transferfailedreason(), TRANSFER_FAILED_REASON_DATA_CORRUPTED);
    EXPECT_TRUE(listTree(downloads).isEmpty()) << "the folder made for it went too";
}

INSTANTIATE_TEST_SUITE_P(, BadData,
                         ::testing::Values(BadDataCase{"wrong_hash", 4, "efgh", false},
                                           BadDataCase{"gap", 5, "fgh", true},
                                           BadDataCase{"overlap", 2, "cdefgh", true},
                                           BadDataCase{"past_the_size", 4, "efghijkl", true},
                                           BadDataCase{"short_at_the_end", 4, "ef", true}),
                         pelu::test::CaseName());

// ---- progress ----

class ThrottledPair : public TransferPair {
protected:
    void SetUp() override
    {
        senderRate = 2000000;
        TransferPair::SetUp();
    }
};

TEST_F(ThrottledPair, ProgressEventsAreThrottledAndCarrySpeed)
{
    writeFile(source.filePath("big.bin"), QByteArray(5 * 1000 * 1000, 'b'));
    const uint64_t sentId = send({source.filePath("big.bin")}).sendfile().transferid();
    const uint64_t id = offered();
    const size_t from = b->host.eventCount();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED, 20s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_COMPLETED));

    std::vector<TransferringContext> progress;
    const auto events = b->host.events();
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].has_receivedrecordchanged() && events[i].receivedrecordchanged().has_runtimeprogress())
            progress.push_back(events[i].receivedrecordchanged().runtimeprogress());
    // At most one every 500 ms.
    EXPECT_LE(progress.size(), static_cast<size_t>(seconds / 0.5) + 2);
    ASSERT_GE(progress.size(), 2u);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].transferredsize(), progress[i - 1].transferredsize());
    // The last snapshot taken before everything was in.
    auto late = progress.front();
    for (const auto& p : progress)
        if (p.transferredsize() < p.totalsize())
            late = p;
    EXPECT_EQ(late.totalsize(), 5000000u);
    // A rate over the last seconds, near the 2 MB/s the sender is held to.
    EXPECT_GT(late.transferspeed(), 1000000u);
    EXPECT_LT(late.transferspeed(), 4000000u);
    EXPECT_GT(late.estimatedremainingtime(), 0u);
}

TEST_F(ThrottledPair, ProgressGoesOnAfterAResume)
{
    writeFile(source.filePath("big.bin"), QByteArray(16 * 1000 * 1000, 'b'));
    const uint64_t sentId = send({source.filePath("big.bin")}).sendfile().transferid();
    const uint64_t id = offered();
    const size_t started = b->host.eventCount();
    ASSERT_EQ(accept(id), core2host::OK);
    // Paused in flight: after the first bytes, long before the end.
    ASSERT_TRUE(
        b->host.waitEvent([](const auto& e) { return e.receivedrecordchanged().has_runtimeprogress(); }, 30s, started));
    ASSERT_EQ(a->code(a->call([&](auto& q) { q.mutable_pausesendfile()->set_transferid(sentId); })), core2host::OK);
    ASSERT_TRUE(waitStatus(*a, true, sentId, TRANSFER_STATUS_PAUSED));
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_PAUSED));
    ASSERT_EQ(a->code(a->call([&](auto& q) { q.mutable_resumesendfile()->set_transferid(sentId); })), core2host::OK);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_TRANSFERRING));
    const size_t fromB = b->host.eventCount();
    const size_t fromA = a->host.eventCount();
    // Progress goes on on both sides: wait for the events themselves (a loaded machine may be slow
    // to produce them, but they come well before the transfer ends).
    EXPECT_TRUE(b->host.waitEvents([](const auto& e) { return e.receivedrecordchanged().has_runtimeprogress(); }, 3,
                                   30s, fromB));
    EXPECT_TRUE(a->host.waitEvents([](const auto& e) { return e.has_sentrecordchanged(); }, 2, 30s, fromA));
    EXPECT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED));
}

// A folder whose offer would pass the peer's frame ceiling is refused here, before anything is
// sent: the link stays up and carries what comes next.
TEST_F(TransferPair, AnOfferAboveTheFrameCeilingIsRefusedAndTheLinkStays)
{
    const QString dir = source.filePath("tree");
    QDir().mkpath(dir);
    const QString pad(120, QLatin1Char('n'));
    for (int i = 0; i < 60000; ++i) {
        QFile f(dir + QStringLiteral("/%1_%2").arg(pad).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Listing 60000 entries is slow on a loaded machine.
    const auto r = send({dir}, {}, 120s);
    EXPECT_EQ(r.metadata().errcode(), core2host::PARAM_ERROR);
    EXPECT_EQ(r.metadata().errinfo(), "too many files and folders for one transfer");
    EXPECT_FALSE(r.has_sendfile());
    EXPECT_EQ(a->call([](auto& q) { q.mutable_pagepullsentrecords(); }).pagepullsentrecords().sendrecords_size(), 0);

    const size_t from = b->host.eventCount();
    const auto clip = a->call([&](auto& q) {
        q.mutable_sendclipboardtext()->set_destdeviceid(idB);
        q.mutable_sendclipboardtext()->set_text("still linked");
    });
    EXPECT_EQ(a->code(clip), core2host::OK) << clip.metadata().errinfo();
    EXPECT_TRUE(b->host.waitEvent([](const auto& e) { return e.has_clipboardtextreceived(); }, 30s, from));
    EXPECT_EQ(readCoreLog(homeB.path()).find("frame larger than"), std::string::npos);
    const auto peer = a->device(idB);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->connectionstatus(), CONNECTION_STATUS_CONNECTED);
}

} // namespace
