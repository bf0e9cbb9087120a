/*
 * Hands log lines from the calling threads to one writer thread through a queue, and appends them
 * to files in a folder per calendar day. The queue, the flags and the settings are shared under
 * mutex_, while the file work runs unlocked, so a slow disk does not hold up callers. For each
 * line the writer settles the root folder, picks the day's current file and appends; after a
 * change of day it also deletes expired day folders.
 */
#include "foundation/daily_log_file_sink.h"

#include "foundation/console_line.h"
#include "foundation/log_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace pelu {

using namespace logfiles;

DailyLogFileSink::DailyLogFileSink() : localZone_(QTimeZone::systemTimeZone()) {}

DailyLogFileSink::~DailyLogFileSink()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the change cannot fall between the writer's check of its
        // condition and its wait, which would lose the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void DailyLogFileSink::setDocumentsDir(const QString& documentsDir)
{
    std::lock_guard lock(mutex_);
    documentsDir_ = documentsDir;
    // Tells the writer to drop the root it has cached; it compares this number before each line.
    ++configGeneration_;
}

QString DailyLogFileSink::documentsDir() const
{
    std::lock_guard lock(mutex_);
    return documentsDir_;
}

void DailyLogFileSink::setLocalTimeZone(const QTimeZone& zone)
{
    std::lock_guard lock(mutex_);
    localZone_ = zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

void DailyLogFileSink::write(const QString& line, const QDateTime& now)
{
    {
        std::lock_guard lock(mutex_);
        // Once the destructor has begun, new lines are dropped and no thread is started.
        if (stopping_)
            return;
        queue_.push_back(Entry{line, now});
        // The thread starts with the first line, so a sink that is never written to has none.
        // Testing and starting under the mutex keeps two callers from both starting one.
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void DailyLogFileSink::flush()
{
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: run() takes a line off before writing it, and busy_ covers
    // that gap.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void DailyLogFileSink::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // The test is on the queue, not on stopping_, so lines still queued at destruction are
        // written first.
        if (queue_.empty())
            break; // stopping and drained
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Copied while the lock is held, because the setters may change the members during the
        // file work below.
        const QString documentsDir = documentsDir_;
        const QTimeZone zone = localZone_;
        if (seenGeneration_ != configGeneration_) {
            seenGeneration_ = configGeneration_;
            root_.clear();
            // Forgetting the day as well makes the clean-up run for the new root even when the
            // date is the same.
            lastDay_.clear();
        }
        lock.unlock();

        try {
            if (ensureInitializedFor(documentsDir)) {
                const QDate today = entry.now.toTimeZone(zone).date();
                writeInternal(entry.line, today);
            }
        } catch (...) {
            // A failed write loses its line; the next one is tried afresh.
        }

        lock.lock();
        busy_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
    idle_.notify_all();
}

bool DailyLogFileSink::ensureInitializedFor(const QString& documentsDir)
{
    if (!root_.isEmpty())
        return true;
    if (documentsDir.isEmpty())
        return false;
    const QString root = appLogRoot(documentsDir);
    if (!QDir().mkpath(root))
        return false;
    // Remembered only once the folder exists, so a failed mkpath() is tried again with the next
    // line.
    root_ = root;
    return true;
}

void DailyLogFileSink::writeInternal(const QString& line, const QDate& today)
{
    const QString day = dayString(today);
    const QString dayFolder = joinPath(root_, {day});
    if (!QDir().mkpath(dayFolder))
        return;

    QFile file(resolveTargetFile(dayFolder));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line.toUtf8() + '\n');
        file.close();
    }

    // lastDay_ starts empty, so the clean-up runs with the first line handled and then only when
    // the day changes, not for each line.
    if (day != lastDay_) {
        lastDay_ = day;
        cleanupOldDays(root_, today);
    }
}

QString DailyLogFileSink::resolveTargetFile(const QString& dayFolder)
{
    // Starting at 0 makes an empty folder yield app.log. With app.log and app.2.log present the
    // result is 2: the highest index counts, and gaps are not filled.
    qint64 highest = 0;
    const QStringList names = QDir(dayFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (const auto index = parseIndex(name); index && *index > highest)
            highest = *index;
    }
    const QString candidate = filePath(dayFolder, highest);
    const QFileInfo info(candidate);
    // The size is checked before the append, so a file may pass the limit by the last line written
    // to it.
    if (info.exists() && info.size() >= kMaxFileBytes)
        return filePath(dayFolder, highest + 1);
    return candidate;
}

void DailyLogFileSink::cleanupOldDays(const QString& root, const QDate& today)
{
    try {
        const QDir rootDir(root);
        if (!rootDir.exists())
            return;
        // Calendar dates, not a span of seconds: a week with a daylight-saving change keeps all
        // seven of its days.
        const QDate cutoff = today.addDays(-kKeepDays);
        const QFileInfoList entries =
            rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || !entry.isDir())
                continue;
            // Folders whose names do not read as a date are left alone. With today 2025-03-15 the
            // cutoff is 2025-03-08: that folder stays and 2025-03-07 goes.
            const auto date = tryParseDay(entry.fileName());
            if (!date || *date >= cutoff)
                continue;
            // removeRecursively() deletes links inside the folder, never what they point to.
            if (!QDir(entry.absoluteFilePath()).removeRecursively()) {
                // Reported on the console rather than through the sink, since this runs on the
                // sink's own writer thread. The loop then goes on to the next folder.
                consoleLog(QStringLiteral("AppLogger"), QStringLiteral("ERROR"),
                           QStringLiteral("could not delete old log folder ") + entry.absoluteFilePath());
            }
        }
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("AppLogger"), QStringLiteral("ERROR"),
                   QStringLiteral("log clean-up failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        consoleLog(QStringLiteral("AppLogger"), QStringLiteral("ERROR"), QStringLiteral("log clean-up failed"));
    }
}

} // namespace pelu
