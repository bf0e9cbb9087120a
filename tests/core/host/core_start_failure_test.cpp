// A core whose documents folder cannot hold it answers the failure from its start, with the
// reason, and leaves an unreadable database exactly as it found it. The read-only and full
// folders are tmpfs mounts, so the test runs in a mount namespace of its own (see CMakeLists).
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "case_name.h"
#include "hosted_core.h"

using pelu::test::makeRequest;
using pelu::test::serialize;

namespace {

// The core's folders as the application lays them out: the database in the documents folder,
// the core's logs below it.
core2host::InitCoreParams documentsParams(const QString& documents)
{
    auto params = pelu::test::initParams(documents.toStdString());
    params.set_dbdirpath(documents.toStdString());
    params.set_downloadpath(QDir(documents).filePath("downloads").toStdString());
    return params;
}

struct Core : pelu::test::HostedCore {
    explicit Core(const QString& documents) : HostedCore(documentsParams(documents)) {}
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A sound database made by a core that started and stopped.
void runOnce(const QString& documents)
{
    Core core(documents);
    ASSERT_EQ(core.failure, "");
}

class Documents {
public:
    Documents() : path_(dir_.filePath("Documents")) { QDir().mkpath(path_); }
    ~Documents()
    {
        if (mounted_)
            ::umount2(path_.toUtf8().constData(), MNT_DETACH);
    }

    const QString& path() const { return path_; }
    QString file(const char* name) const { return QDir(path_).filePath(QLatin1String(name)); }

    // A small tmpfs over the folder; false when this process may not mount.
    bool mountTmpfs(const char* size)
    {
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", path_.toUtf8().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        return mounted_;
    }
    bool remountReadOnly()
    {
        return ::mount(nullptr, path_.toUtf8().constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr) == 0;
    }
    // Writes until the file system refuses.
    bool fill()
    {
        QFile f(file("filler"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (f.write(block) == block.size() && f.flush()) {}
        return true;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    bool mounted_ = false;
};

struct FailureCase {
    const char* name;
    // Prepares the folder; sets skip when this machine cannot make the condition.
    std::function<void(Documents&, bool* skip)> prepare;
    const char* reason;
    // The database file that must come out of the failed start byte for byte.
    const char* keptFile;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CoreStartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CoreStartFailure, StartAnswersTheReasonAndKeepsTheDatabase)
{
    const FailureCase& c = GetParam();
    Documents documents;
    bool skip = false;
    c.prepare(documents, &skip);
    if (skip)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    if (HasFatalFailure())
        return;
    const QByteArray before = c.keptFile ? readAll(documents.file(c.keptFile)) : QByteArray();

    Core core(documents.path());
    EXPECT_NE(core.failure.find(c.reason), std::string::npos) << core.failure;

    // Requests are refused with the same reason.
    const auto request = makeRequest("after", [](auto& r) { r.mutable_getlocaldeviceinfo(); });
    const std::string bytes = serialize(request);
    core.runtime.request(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    const auto answer = core.host.waitResponse("after");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->metadata().errcode(), core2host::SYSTEM_ERROR);
    EXPECT_EQ(answer->metadata().errinfo(), core.failure);
    // A second start answers the first one's outcome.
    EXPECT_EQ(core.start(documentsParams(documents.path())), core.failure);

    if (c.keptFile) {
        core.runtime.stop();
        EXPECT_EQ(readAll(documents.file(c.keptFile)), before);
        EXPECT_FALSE(before.isEmpty());
    }
}

void corrupt(Documents& d, bool*)
{
    QFile f(d.file("pelucore.db"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray junk;
    for (int i = 0; i < 8192; ++i)
        junk.append(char(i * 131 % 251));
    f.write(junk);
}

void truncated(Documents& d, bool*)
{
    runOnce(d.path());
    QFile f(d.file("pelucore.db"));
    ASSERT_GT(f.size(), 8192);
    ASSERT_TRUE(f.resize(f.size() / 2));
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// What a crash or a full disk can leave: the file cut short beside its write-ahead log, which
// holds only the last change and cannot stand in for the pages cut off.
void cutBesideItsLog(Documents& d, bool*)
{
    runOnce(d.path());
    const QString db = d.file("pelucore.db");
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "INSERT INTO settings(key, value) VALUES('after', 'the last run')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The image while the change is only in the log; closing checkpoints it.
    const QByteArray main = readAll(db);
    const QByteArray log = readAll(db + "-wal");
    sqlite3_close(conn);
    ASSERT_GT(main.size(), 8192);
    ASSERT_FALSE(log.isEmpty());
    ASSERT_TRUE(writeAll(db, main.left(main.size() / 2)));
    ASSERT_TRUE(writeAll(db + "-wal", log));
}

void readOnlyFresh(Documents& d, bool* skip)
{
    if (!d.mountTmpfs("1m") || !d.remountReadOnly())
        *skip = true;
}

void readOnlyAfterARun(Documents& d, bool* skip)
{
    if (!d.mountTmpfs("8m")) {
        *skip = true;
        return;
    }
    runOnce(d.path());
    if (!d.remountReadOnly())
        *skip = true;
}

void fullFresh(Documents& d, bool* skip)
{
    if (!d.mountTmpfs("256k")) {
        *skip = true;
        return;
    }
    ASSERT_TRUE(d.fill());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CoreStartFailure,
    ::testing::Values(FailureCase{"CorruptDatabase", corrupt, "is not a database", "pelucore.db"},
                      FailureCase{"TruncatedDatabase", truncated, "is cut off", "pelucore.db"},
                      FailureCase{"CutShortBesideItsLog", cutBesideItsLog, "is damaged", "pelucore.db"},
                      FailureCase{"ReadOnlyDocuments", readOnlyFresh, "cannot create logDirPath", nullptr},
                      FailureCase{"ReadOnlyDocumentsWithDatabase", readOnlyAfterARun, "is read-only", "pelucore.db"},
                      FailureCase{"FullDisk", fullFresh, "disk is full", nullptr}),
    pelu::test::CaseName());

} // namespace
