/*
 * Exports the recent log files as one ZIP archive. The coroutine takes the texts and the time on
 * the calling thread and hands the blocking work to a worker, which tests the target folder,
 * collects the entries, compresses them in parallel into part archives and merges those into the
 * result. Each step relies on the one before: collection fixes each file's size and time, and the
 * archive gets its final name only after it has been closed. Failures travel as exceptions: a
 * refusal carries a catalogue text, a file error names operation, path and reason. Guards remove
 * the temporary files on success and on failure.
 */
#include "settings/log_exporter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <zip.h>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "foundation/log_layout.h"
#include "foundation/platform/known_folders.h"
#include "i18n/translations.h"

namespace pelu {

namespace fs = std::filesystem;

namespace {

// Goes through UTF-16 both ways, so the conversion does not depend on the locale's narrow
// encoding.
fs::path toPath(const QString& path)
{
    return fs::path(path.toStdU16String());
}
QString fromPath(const fs::path& path)
{
    return QString::fromStdU16String(path.u16string());
}

[[noreturn]] void fileError(const QString& operation, const QString& path, const QString& reason)
{
    // The three values go into one arg call, which substitutes them in a single pass: a "%1"
    // inside a path stays as it is instead of being filled with the next value.
    throw LogExportFileError(
        QStringLiteral("FileSystemException: %1, path = '%2' (%3)").arg(operation, path, reason).toStdString());
}

QDateTime toDateTime(fs::file_time_type time)
{
    // The file clock may count from another epoch than the system clock, so the time must be
    // converted before it is read as milliseconds since 1970.
    const auto sys = std::chrono::file_clock::to_sys(time);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// The regular files ending in ".log" directly inside `folder`; links are not followed.
void collectDayFolder(const QString& folder, const QString& prefix, const QString& day,
                      std::vector<_ExportLogEntry>& out)
{
    // A missing day folder is normal and adds nothing. The status is taken without following
    // links, so a linked day folder is skipped too.
    std::error_code ec;
    const fs::path dir = toPath(folder);
    if (!fs::is_directory(fs::symlink_status(dir, ec)))
        return;
    fs::directory_iterator it(dir, ec);
    if (ec)
        fileError(QStringLiteral("Directory listing failed"), folder, QString::fromStdString(ec.message()));
    // A failed increment turns the iterator into the end one and leaves the loop like a normal
    // finish; only the check of ec after the loop tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const fs::file_status status = entry.symlink_status(ec);
        // An entry that cannot be examined ends the whole export, so that the archive does not
        // silently lack a log.
        if (ec)
            fileError(QStringLiteral("Stat failed"), fromPath(entry.path()), QString::fromStdString(ec.message()));
        if (!fs::is_regular_file(status))
            continue;
        const QString path = fromPath(entry.path());
        if (!path.endsWith(QLatin1String(".log"), Qt::CaseSensitive))
            continue;
        const auto size = fs::file_size(entry.path(), ec);
        if (ec)
            fileError(QStringLiteral("Stat failed"), path, QString::fromStdString(ec.message()));
        const auto modified = fs::last_write_time(entry.path(), ec);
        if (ec)
            fileError(QStringLiteral("Stat failed"), path, QString::fromStdString(ec.message()));
        // The archive keeps the two-level layout, folder then day, so files of the same name from
        // the core and the application do not collide.
        out.push_back({path, prefix + QLatin1Char('/') + day + QLatin1Char('/') + LogExporter::_baseName(path),
                       qint64(size), toDateTime(modified)});
    }
    if (ec)
        fileError(QStringLiteral("Directory listing failed"), folder, QString::fromStdString(ec.message()));
}

// Removes the partial archive unless it was handed over.
class PartialFileGuard {
public:
    explicit PartialFileGuard(QString path) : path_(std::move(path)) {}
    ~PartialFileGuard()
    {
        // An empty path means released. The guard may also run before the file exists, when
        // removing it does nothing.
        if (!path_.isEmpty())
            QFile::remove(path_);
    }
    void release() { path_.clear(); }

private:
    QString path_;
};

} // namespace

LogExportTexts LogExportTexts::fromCatalogue()
{
    // The values fill the struct by position, so this order must match the order of its fields.
    const auto& section = t().logExport();
    return {section.exportDirEmpty(), section.exportDirNotWritable(), section.noLogFiles(), section.zipEmpty()};
}

QString logExportFailureText(const std::exception_ptr& error)
{
    // Rethrowing is the way to get at the type behind the pointer. The refusal has to be caught
    // first because it is a std::exception as well; a null pointer or a foreign type falls through
    // to the general text.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const LogExportRefusal& e) {
        return QStringLiteral("Exception: ") + QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
    }
    return t().common().unknownError();
}

LogExporter& LogExporter::instance()
{
    static LogExporter _instance;
    return _instance;
}

QDateTime LogExporter::now() const
{
    // An empty clock_ means the system's local time.
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

// A missing folder and a failed lookup give the same answer, nothing, which the export later turns
// into its "no log files" refusal.
std::optional<QString> LogExporter::getLogDirectory() const
{
    try {
        const QString documents = KnownFolders::instance().documents();
        if (documents.isEmpty())
            return std::nullopt;
        // The sink's own rule, so that the folders found are the ones it writes.
        const QString root = logfiles::logsRoot(documents);
        if (!QFileInfo(root).isDir())
            return std::nullopt;
        return root;
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<QString> LogExporter::exportAllLogsToDirectory(QString directory)
{
    // Texts and time are read before the work moves to the worker, which gets copies and so
    // touches neither the catalogue nor clock_.
    const LogExportTexts texts = LogExportTexts::fromCatalogue();
    const QDateTime stamp = now();
    const QString trimmed = directory.trimmed();
    if (trimmed.isEmpty())
        throw LogExportRefusal(texts.exportDirEmpty.toStdString());

    // Carries the failure across the thread as a value. Thrown out of the worker function, it
    // would arrive wrapped by Qt, and a caller could no longer catch the refusal by its type.
    struct Outcome {
        QString path;
        std::exception_ptr error;
    };
    const LogExporter* self = this;
    // A named future: a temporary with captures inside the co_await expression is destroyed
    // twice by g++ 12.
    QFuture<Outcome> work = QtConcurrent::run([self, trimmed, stamp, texts]() -> Outcome {
        Outcome result;
        try {
            result.path = self->exportBlocking(trimmed, stamp, texts);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    Outcome outcome = co_await work;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.path;
}

QString LogExporter::exportBlocking(const QString& directory, const QDateTime& now, const LogExportTexts& texts) const
{
    // Trimmed and checked again because this method can also be called directly.
    const QString folder = directory.trimmed();
    if (folder.isEmpty())
        throw LogExportRefusal(texts.exportDirEmpty.toStdString());
    // One stamp serves the test file, the partial name and the result: 1234 gives "logs-1234.zip".
    // The day folders come from the local date of the same moment.
    const qint64 ms = now.toMSecsSinceEpoch();
    if (!_ensureDirectoryWritable(folder, ms))
        throw LogExportRefusal(texts.exportDirNotWritable.toStdString());

    const std::vector<_ExportLogEntry> entries = _collectRecentLogEntries(now.date());
    if (entries.empty())
        throw LogExportRefusal(texts.noLogFiles.toStdString());

    return _writeArchive(folder, ms, entries, texts);
}

QString LogExporter::_writeArchive(const QString& folder, qint64 nowMs, const std::vector<_ExportLogEntry>& entries,
                                   const LogExportTexts& texts)
{
    const QString path = QDir(folder).filePath(QStringLiteral("logs-%1.zip").arg(nowMs));
    // Written under another name and renamed once complete, so that no half-written archive
    // ever carries the result's name.
    const QString partial = QDir(folder).filePath(QStringLiteral(".logs-%1.zip.part").arg(nowMs));
    // Set up before the archive is written, so that an exception from _createZip also removes what
    // is there.
    PartialFileGuard guard(partial);
    _createZip(partial, entries);
    const QFileInfo written(partial);
    // libzip writes no file for an archive without entries, so an empty list ends here.
    if (!written.exists() || written.size() == 0)
        throw LogExportRefusal(texts.zipEmpty.toStdString());
    std::error_code ec;
    // Both names lie in the same folder, so the rename copies no data; an archive already bearing
    // the final name is replaced.
    fs::rename(toPath(partial), toPath(path), ec);
    if (ec)
        fileError(QStringLiteral("Cannot rename file"), partial, QString::fromStdString(ec.message()));
    guard.release();
    return path;
}

bool writeTestPasses(const QString& folder, const QString& probeName)
{
    try {
        if (!QDir().mkpath(folder))
            return false;
        const QString probe = QDir(folder).filePath(probeName);
        QFile file(probe);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // QFile buffers writes, so an error such as a full disk may show only at the flush. The
        // result is kept rather than returned at once, because the test file must still be closed
        // and deleted.
        const bool written = file.write("ok") == 2 && file.flush();
        file.close();
        // A test file that cannot be deleted fails the test even when the writing worked.
        if (QFile::exists(probe) && !QFile::remove(probe))
            return false;
        return written;
    } catch (...) {
        return false;
    }
}

bool LogExporter::_ensureDirectoryWritable(const QString& folder, qint64 nowMs)
{
    // The test truncates and then deletes the file of this name; the stamp keeps it apart from
    // files already in the folder.
    return writeTestPasses(folder, QStringLiteral(".pelu_log_export_test_%1").arg(nowMs));
}

std::vector<_ExportLogEntry> LogExporter::_collectRecentLogEntries(const QDate& today) const
{
    std::vector<_ExportLogEntry> entries;
    const auto root = getLogDirectory();
    if (!root)
        return entries;
    const QString appFolder = QString::fromLatin1(logfiles::kAppFolderName);
    const QString coreFolder = QString::fromLatin1(logfiles::kCoreFolderName);
    // Calendar dates: today and the six before, whatever daylight-saving changes lie between.
    for (int back = 0; back < 7; ++back) {
        // On the 10th, back runs from 0 to 6 and ends at the 4th.
        const QString day = logfiles::dayString(today.addDays(-back));
        // The core comes before the application within a day. The stable sort keeps this order for
        // entries with equal times.
        collectDayFolder(logfiles::joinPath(*root, {coreFolder, day}), coreFolder, day, entries);
        collectDayFolder(logfiles::joinPath(*root, {appFolder, day}), appFolder, day, entries);
    }
    // Times were read once at collection, so the order stays consistent while the sink writes.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const _ExportLogEntry& a, const _ExportLogEntry& b) { return a.modified > b.modified; });
    return entries;
}

namespace {

// libzip's text for an error code of zip_open.
QString zipCodeText(int code)
{
    // When zip_open fails there is no archive to ask for the reason, only a code. The text belongs
    // to the error object and is copied before that is released.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString reason = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return reason;
}

// The caller owns the archive and must end it with zip_close or zip_discard.
zip_t* openArchive(const QString& path, int flags)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), flags, &code);
    if (!archive)
        fileError(QStringLiteral("Cannot open archive"), path, zipCodeText(code));
    return archive;
}

[[noreturn]] void failArchive(zip_t* archive, const QString& operation, const QString& file)
{
    // The text belongs to the archive, so it is read before the discard. A failed zip_close leaves
    // the archive open, which is why it is discarded here too; the caller must not use it
    // afterwards.
    const QString reason = QString::fromUtf8(zip_strerror(archive));
    zip_discard(archive);
    fileError(operation, file, reason);
}

// Adds `source` under `name` with the file's time; frees the source on a failure.
void addEntry(zip_t* archive, zip_source_t* source, const _ExportLogEntry& entry)
{
    // The source functions return null on a failure and leave the reason in the archive, where
    // failArchive finds it.
    if (!source)
        failArchive(archive, QStringLiteral("Cannot open file"), entry.file);
    const zip_int64_t index =
        zip_file_add(archive, entry.entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        // The archive takes the source over only when adding succeeds; until then it has to be
        // freed here.
        zip_source_free(source);
        failArchive(archive, QStringLiteral("Cannot add file"), entry.file);
    }
    if (entry.modified.isValid())
        zip_file_set_mtime(archive, zip_uint64_t(index), time_t(entry.modified.toSecsSinceEpoch()), 0);
}

// Compresses one file into an archive of its own at `part`; the length read at collection: a
// file that grows meanwhile goes in as it was then.
void compressPart(const QString& part, const _ExportLogEntry& entry)
{
    zip_t* archive = openArchive(part, ZIP_CREATE | ZIP_TRUNCATE);
    // To libzip a length of 0 means "up to the end of the file", so a file that was empty at
    // collection gets an empty buffer instead. A file collected with 100 bytes and now holding 150
    // goes in with its first 100.
    addEntry(archive,
             entry.size > 0 ? zip_source_file(archive, QFile::encodeName(entry.file).constData(), 0, entry.size)
                            : zip_source_buffer(archive, nullptr, 0, 0),
             entry);
    // The log is read and compressed during the close, so read errors surface here as well.
    if (zip_close(archive) != 0)
        failArchive(archive, QStringLiteral("Cannot write archive"), part);
}

// The compression threads run at a lower priority than the interface, so that a large export
// does not make the window stutter on a busy machine. The pool's threads end with the export.
void yieldToTheInterface()
{
#ifdef Q_OS_LINUX
    // On Linux a thread id here changes that thread alone, so the rest of the process keeps its
    // priority.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
#endif
}

} // namespace

void LogExporter::_createZip(const QString& path, const std::vector<_ExportLogEntry>& entries)
{
    // The files are compressed side by side, each into an archive of its own beside the target,
    // and their compressed data is then copied into the one archive without compressing again.
    std::vector<QString> parts;
    // The part names are the target's plus an index, as in "x.part.0" and "x.part.1". They are all
    // known before work starts, so the guard can remove every part whichever step fails.
    for (size_t i = 0; i < entries.size(); ++i)
        parts.push_back(QStringLiteral("%1.%2").arg(path).arg(i));
    struct PartsGuard {
        const std::vector<QString>& parts;
        ~PartsGuard()
        {
            for (const QString& part : parts)
                QFile::remove(part);
        }
    } partsGuard{parts};

    // One slot for each entry, sized in advance: every task writes its own, so no lock is needed.
    std::vector<std::exception_ptr> failures(entries.size());
    {
        QThreadPool pool;
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        for (size_t i = 0; i < entries.size(); ++i) {
            // The index is captured by value because the loop moves on; the rest is by reference
            // and stays valid because the pool is waited for below.
            pool.start([&, i] {
                yieldToTheInterface();
                // An exception leaving a pool task would end the process.
                try {
                    compressPart(parts[i], entries[i]);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        }
        pool.waitForDone();
    }
    // The first failure in entry order is reported, not the first in time; the other tasks have
    // run to their end by now.
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }

    zip_t* archive = openArchive(path, ZIP_CREATE | ZIP_TRUNCATE);
    // The archive reads from the parts only when it is closed, so they must all stay open until
    // then.
    std::vector<zip_t*> sources;
    auto closeSources = [&] {
        for (zip_t* source : sources)
            zip_discard(source);
        sources.clear();
    };
    try {
        for (size_t i = 0; i < entries.size(); ++i) {
            int code = 0;
            zip_t* source = zip_open(QFile::encodeName(parts[i]).constData(), ZIP_RDONLY, &code);
            if (!source) {
                // The reason is the part's own error, not the target's.
                zip_discard(archive);
                fileError(QStringLiteral("Cannot open archive"), parts[i], zipCodeText(code));
            }
            sources.push_back(source);
            // Each part holds a single entry, hence index 0; the flag passes its data on still
            // compressed, and -1 takes it to the end.
            addEntry(archive, zip_source_zip(archive, source, 0, ZIP_FL_COMPRESSED, 0, -1), entries[i]);
        }
        if (zip_close(archive) != 0)
            failArchive(archive, QStringLiteral("Cannot write archive"), path);
    } catch (...) {
        // failArchive has already discarded the archive by now, so the parts it referred to can be
        // closed.
        closeSources();
        throw;
    }
    closeSources();
}

// Accepts both separators: "a\b/c.log" gives "c.log", and a name without one comes back unchanged.
QString LogExporter::_baseName(const QString& path)
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? normalized : normalized.mid(slash + 1);
}

} // namespace pelu
