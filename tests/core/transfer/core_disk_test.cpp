// Transfers between two cores into a download folder on an exFAT volume (FUSE over a loop
// device in a mount namespace of this process): no hard links, no RENAME_NOREPLACE, names that
// differ only in case are one name, and some characters are refused.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "case_name.h"
#include "core_log_file.h"
#include "exfat_volume.h"
#include "test_files.h"
#include "transfer_io.h"
#include "transfer_pair.h"

namespace pelu::test {
namespace {

// Registration happens while static objects are initialised, before main runs. googletest takes
// ownership of the environment and deletes it, so the pointer is just a way to make the call at
// namespace scope.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new CoreAppEnvironment);

// Gives each test its own download folder on the volume. SetUp points the receiving core's setting
// there, transfer() runs one send to its end, and the tests then compare the folder's tree, the
// records and the receiver's log with what they expect.
class ExfatTransfer : public TransferPair {
protected:
    void SetUp() override
    {
        // Without a usable volume the test is skipped here, before the base set-up. googletest
        // still calls TearDown after a skip, so TearDown has to cope with a fixture that was not
        // set up.
        ExfatVolume& volume = ExfatVolume::instance();
        if (!volume.skipReason().isEmpty())
            GTEST_SKIP() << volume.skipReason().toStdString();
        TransferPair::SetUp();
        // For a parameterised test name() holds a slash, as in "IsLoggedOnceAndLeavesNoFolder/"
        // followed by the case name, so the folder can be two levels deep. That is why mkpath
        // makes it.
        downloads = volume.path() + QLatin1Char('/') +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(downloads));
        const auto r =
            b->call([&](auto& q) { q.mutable_updateappsetting()->set_downloadpath(downloads.toStdString()); });
        ASSERT_EQ(b->code(r), core2host::OK) << r.metadata().errinfo();
    }
    void TearDown() override
    {
        // Both are destroyed before the folder goes, so neither is still at work in it while it is
        // being removed. After a skip, downloads was not set to a folder on the volume, so nothing
        // is deleted then.
        a.reset();
        b.reset();
        if (ExfatVolume::instance().skipReason().isEmpty())
            QDir(downloads).removeRecursively();
    }

    // Sends the paths and has the receiver accept; both records end with the status.
    void transfer(const QStringList& paths, TransferStatus status)
    {
        // The assertions return from this helper alone. After a failure the calling test goes on,
        // with received still 0.
        const auto r = send(paths);
        ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
        const uint64_t id = offered();
        ASSERT_NE(id, 0u);
        ASSERT_EQ(accept(id), core2host::OK);
        // The two sides know the transfer by different ids: the receiver by the one from
        // offered(), the sender by the one in the answer to the send. The receiver gets 60 seconds
        // because a case below sends 80 MiB.
        ASSERT_TRUE(waitStatus(*b, false, id, status, 60s)) << readCoreLog(homeB.path());
        ASSERT_TRUE(waitStatus(*a, true, r.sendfile().transferid(), status));
        received = id;
    }

    // The receiver's id of the last transfer that ended as expected on both sides; 0 until then.
    uint64_t received = 0;
};

TEST_F(ExfatTransfer, FilesAndAFolderTreeArriveBesideWhatIsThere)
{
    // The sources cover the sizes that matter: one.jpg has 2 << 20 = 2,097,152 bytes, x.bin has
    // none, and album/empty is a folder without a file, which has to arrive all the same.
    writeFile(source.filePath("photo.jpg"), QByteArray(300000, 'p'));
    writeFile(source.filePath("notes.txt"), "notes");
    writeFile(source.filePath("album/2024/one.jpg"), QByteArray(2 << 20, '1'));
    writeFile(source.filePath("album/2024/two.jpg"), "two");
    writeFile(source.filePath("album/raw/deeper/x.bin"), QByteArray());
    QDir().mkpath(source.filePath("album/empty"));
    // Taken in another case: on exFAT that is the same name.
    writeFile(downloads + "/PHOTO.JPG", "theirs");
    // With a file already in Album, merging the sent album into it would show up in the tree
    // below.
    writeFile(downloads + "/Album/kept.txt", "theirs too");

    transfer({source.filePath("photo.jpg"), source.filePath("notes.txt"), source.filePath("album")},
             TRANSFER_STATUS_COMPLETED);
    // The whole tree is compared, so leftovers fail the test as well. A file gets its number
    // before the extension, a folder at the end, and notes.txt keeps its name because nothing had
    // taken it.
    EXPECT_EQ(listTree(downloads),
              (QStringList{"Album", "Album/kept.txt", "PHOTO.JPG", "album (1)", "album (1)/2024",
                           "album (1)/2024/one.jpg", "album (1)/2024/two.jpg", "album (1)/empty", "album (1)/raw",
                           "album (1)/raw/deeper", "album (1)/raw/deeper/x.bin", "notes.txt", "photo (1).jpg"}));
    EXPECT_EQ(readFile(downloads + "/photo (1).jpg"), readFile(source.filePath("photo.jpg")));
    EXPECT_EQ(readFile(downloads + "/album (1)/2024/one.jpg"), readFile(source.filePath("album/2024/one.jpg")));
    EXPECT_EQ(readFile(downloads + "/PHOTO.JPG"), "theirs");
    // Key 1 is the photo, the first path sent. The record has to hold the name the file got on
    // disk, not the one it was sent under.
    EXPECT_EQ(receivedRecord(received).receiverfilecontext().fileinfomap().at(1).localfilepath(),
              (downloads + "/photo (1).jpg").toStdString());
}

// A name taken after the plan, while the file was on its way: the finished file takes the next one.
TEST_F(ExfatTransfer, AFileTakingTheNameMeanwhileGetsTheNextName)
{
    // A hand-driven peer lets the test decide when the file's bytes leave, so something can happen
    // between the accept and the first chunk.
    RawPeer raw;
    ASSERT_TRUE(raw.link(b->port()));
    ASSERT_TRUE(b->waitStatus(raw.peerId().toStdString(), CONNECTION_STATUS_CONNECTED));
    pelu_wire::Frame offer;
    auto* o = offer.mutable_offer();
    // This is the peer's own number for the transfer, used in its frames. The core's calls take
    // the id from offered() instead.
    o->set_transferid(7);
    o->add_directories()->set_path("t");
    const std::string data = "arrived";
    auto* f = o->add_files();
    f->set_fileid(1);
    f->set_path("t/late.txt");
    f->set_size(data.size());
    auto* item = o->add_items();
    item->set_kind(TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
    item->set_name("t");
    raw.sendFrame(offer);
    const uint64_t id = offered();
    ASSERT_EQ(accept(id), core2host::OK);
    // The order matters: the accept has been answered, so the plan was made while late.txt was
    // free, and the bytes are not sent yet. Written before the accept, this would already have
    // taken the folder name t.
    writeFile(downloads + "/t/LATE.TXT", "first");
    pelu_wire::Frame chunk;
    auto* c = chunk.mutable_chunk();
    c->set_transferid(7);
    c->set_fileid(1);
    // All 7 bytes go in one chunk, which is therefore also the last one and carries the digest of
    // the whole file.
    c->set_data(data);
    c->set_last(true);
    c->set_digest(core::digestOf(data));
    raw.sendFrame(chunk);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED)) << readCoreLog(homeB.path());
    EXPECT_EQ(listTree(downloads), (QStringList{"t", "t/LATE.TXT", "t/late (1).txt"}));
    EXPECT_EQ(readFile(downloads + "/t/LATE.TXT"), "first");
    EXPECT_EQ(readFile(downloads + "/t/late (1).txt"), QByteArray::fromStdString(data));
}

// exFAT refuses "?" in a name: the folders made before it go again, the folder that was there
// stays, and the transfer waits to be accepted into another folder.
TEST_F(ExfatTransfer, AFolderThatCannotBeMadeLeavesNoFolderOfTheTransfer)
{
    // t/a/b can be made on exFAT and t/what? cannot, so the accept may fail with some of the
    // folders already there.
    writeFile(source.filePath("t/a/b/f.txt"), "f");
    QDir().mkpath(source.filePath("t/what?"));
    QDir().mkpath(downloads + "/before");
    const auto r = send({source.filePath("t")});
    ASSERT_EQ(a->code(r), core2host::OK) << r.metadata().errinfo();
    const uint64_t id = offered();
    const auto refused = acceptAnswer(id);
    EXPECT_EQ(b->code(refused), core2host::SYSTEM_ERROR);
    EXPECT_EQ(refused.metadata().errinfo(), "cannot create folder t/what?: No such file or directory");
    // Nothing of t is left, not even the folders that could be made, and the folder from before
    // the accept is untouched.
    EXPECT_EQ(listTree(downloads), QStringList{"before"});
    EXPECT_EQ(statusOf(*b, false, id), TRANSFER_STATUS_PENDING);
    EXPECT_NE(readCoreLog(homeB.path())
                  .find("transfer " + std::to_string(id) + " not accepted: cannot create folder t/what?: No such file"),
              std::string::npos);
}

// A failed step on disk is logged once, with what it did, where (below the download folder) and
// the system's words; the folders the transfer made go.
struct DiskFailureCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing. It gets the
    // sender's source folder and puts a tree named t in it.
    void (*prepare)(const QString& source);
    const char* logged;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the case as raw bytes.
void PrintTo(const DiskFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second Test base
// beside the one from ExfatTransfer.
class DiskFailure : public ExfatTransfer, public ::testing::WithParamInterface<DiskFailureCase> {};

TEST_P(DiskFailure, IsLoggedOnceAndLeavesNoFolder)
{
    GetParam().prepare(source.path());
    transfer({source.filePath("t")}, TRANSFER_STATUS_FAILED);
    EXPECT_EQ(receivedRecord(received).failedcontext().transferfailedreason(), TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
    EXPECT_EQ(listTree(downloads), QStringList{});
    const std::string log = readCoreLog(homeB.path());
    const std::string line = "transfer " + std::to_string(received) + ": " + GetParam().logged;
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // Searching from at + 1 skips the line already found. If it was not found, at is npos and at +
    // 1 wraps to 0, so the whole log is searched.
    EXPECT_EQ(log.find("transfer " + std::to_string(received) + ": cannot", at + 1), std::string::npos) << log;
}

// In both cases the folders themselves can be made, so the accept succeeds and the transfer fails
// later, at a file. t/empty holds no file and shows that folders away from the failing file are
// removed too.
INSTANTIATE_TEST_SUITE_P(
    , DiskFailure,
    ::testing::Values(DiskFailureCase{"create",
                                      [](const QString& source) {
                                          QDir().mkpath(source + "/t/empty");
                                          writeFile(source + "/t/sub/a*b.txt", "a name exFAT refuses");
                                      },
                                      "cannot create t/sub/a*b.txt.pelu-part: No such file or directory"},
                      DiskFailureCase{"write_to_a_full_volume",
                                      [](const QString& source) {
                                          QDir().mkpath(source + "/t/empty");
                                          writeFile(source + "/t/sub/big.bin", QByteArray(80 << 20, 'b'));
                                      },
                                      "cannot write t/sub/big.bin.pelu-part: No space left on device"}),
    pelu::test::CaseName());

// Fills the volume; writes fail until it goes.
class VolumeFiller {
public:
    // The blocks shrink so that the rest too small for one size is filled by the next. With
    // 1,053,000 bytes free and blocks refused whole, one block of 1 MiB leaves 4,424 bytes, one of
    // 4096 leaves 328, and single bytes take those. Unbuffered matters: a buffered write could
    // report success for bytes that never reached the disk.
    explicit VolumeFiller(const QString& path) : file_(path)
    {
        EXPECT_TRUE(file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (const int size : {1 << 20, 4096, 1}) {
            const QByteArray block(size, 'f');
            while (file_.write(block) == block.size()) {}
        }
        file_.close();
    }
    ~VolumeFiller() { file_.remove(); }

private:
    QFile file_;
};

TEST_F(ExfatTransfer, AcceptIntoAFullVolumeFailsAndCanBeAcceptedOnceThereIsRoom)
{
    writeFile(source.filePath("f.txt"), "x");
    const uint64_t sentId = send({source.filePath("f.txt")}).sendfile().transferid();
    const uint64_t id = offered();
    {
        // The filler lies beside the download folder, not in it, and is made once the offer has
        // arrived. The inner scope ends its life, and with it the shortage, before the second
        // accept.
        const VolumeFiller full(ExfatVolume::instance().path() + "/filler");
        const auto refused = acceptAnswer(id);
        EXPECT_EQ(b->code(refused), core2host::SYSTEM_ERROR);
        EXPECT_EQ(refused.metadata().errinfo(),
                  "download folder is not writable: " + downloads.toStdString() + " (No space left on device)");
        EXPECT_EQ(statusOf(*b, false, id), TRANSFER_STATUS_PENDING);
        // The sender's record is still pending too, so a failed accept does not end the offer on
        // either side.
        EXPECT_EQ(statusOf(*a, true, sentId), TRANSFER_STATUS_PENDING);
    }
    // The same id is accepted again; the sender does not have to send anew.
    ASSERT_EQ(accept(id), core2host::OK);
    ASSERT_TRUE(waitStatus(*b, false, id, TRANSFER_STATUS_COMPLETED));
    EXPECT_EQ(readFile(downloads + "/f.txt"), "x");
}

} // namespace
} // namespace pelu::test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // This comes before RUN_ALL_TESTS, which sets up the environment and starts the cores. On
    // Linux a new thread takes over the mount namespace of the one that starts it, so threads
    // already running would not follow a later change.
    pelu::test::ExfatVolume::enterOwnMountNamespace();
    const int result = RUN_ALL_TESTS();
    // The fixtures have destroyed their cores by now. The result is held in a variable so that the
    // release comes before the return.
    pelu::test::ExfatVolume::instance().release();
    return result;
}
