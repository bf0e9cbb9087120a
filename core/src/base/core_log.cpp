/*
 * Formats log lines and appends them to numbered files in one folder per day, with caps on a
 * single file and on the whole. A line goes from writeLog() to the log that CoreLog::current()
 * picks, and there write() opens or rolls the file as needed, then hands the line to the push
 * callback. open() and roll() call prune() once their file is open, and all three rely on write()
 * already holding mutex_. Without a log, a directory or an open file, the line goes to standard
 * error instead.
 */
#include "core_log.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <tuple>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace pelu::core {
namespace {

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "UNKNOWN";
}

// One line per entry, whatever a peer put into the text.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// core.log is 0, core.N.log is N; -1 for any other name.
int fileIndexOf(const QString& name)
{
    // Tested first because "core.log" also passes the prefix and suffix tests below, which then
    // share its one dot.
    if (name == QLatin1String("core.log"))
        return 0;
    if (!name.startsWith(QLatin1String("core.")) || !name.endsWith(QLatin1String(".log")))
        return -1;
    bool ok = false;
    // Prefix and suffix take 9 characters: "core.12.log" has 11, so 2 are read from position 5,
    // giving 12.
    const int index = name.mid(5, name.size() - 9).toInt(&ok);
    return ok && index > 0 ? index : -1;
}

QString fileNameOf(int index)
{
    return index == 0 ? QStringLiteral("core.log") : QStringLiteral("core.%1.log").arg(index);
}

thread_local std::shared_ptr<CoreLog> tThreadLog;
std::mutex gProcessMutex;
std::shared_ptr<CoreLog> gProcessLog;

} // namespace

void CoreLog::configure(const QString& dir, PushFn push, Caps caps)
{
    std::lock_guard lock(mutex_);
    file_.close();
    // With the file closed and no valid date, the next write() goes through open() and so starts
    // in the new folder.
    fileDate_ = {};
    dir_ = dir;
    caps_ = caps;
    push_ = std::move(push);
}

void CoreLog::open(const QDate& date)
{
    file_.close();
    fileDate_ = date;
    const QDir day(QDir(dir_).filePath(date.toString(kDayFormat)));
    QDir().mkpath(day.path());
    fileIndex_ = 0;
    // Names that are not log files yield -1, which max() ignores, so a folder without logs starts
    // at core.log.
    for (const QString& name : day.entryList({QStringLiteral("core*.log")}, QDir::Files))
        fileIndex_ = std::max(fileIndex_, fileIndexOf(name));
    if (QFileInfo(day.filePath(fileNameOf(fileIndex_))).size() >= caps_.fileBytes)
        ++fileIndex_;
    file_.setFileName(day.filePath(fileNameOf(fileIndex_)));
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        fileBytes_ = file_.size();
        prune();
    }
}

void CoreLog::roll()
{
    file_.close();
    ++fileIndex_;
    file_.setFileName(QDir(QDir(dir_).filePath(fileDate_.toString(kDayFormat))).filePath(fileNameOf(fileIndex_)));
    fileBytes_ = 0;
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        fileBytes_ = file_.size();
        prune();
    }
}

void CoreLog::prune()
{
    // Every file of the folder's day folders, the oldest first. The others are kept to what
    // leaves room for the current one to fill up.
    std::vector<std::tuple<QDate, int, QString, qint64>> files;
    qint64 total = 0;
    const QDir root(dir_);
    for (const QString& dayName : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDate date = QDate::fromString(dayName, kDayFormat);
        if (!date.isValid())
            continue;
        const QDir day(root.filePath(dayName));
        for (const QFileInfo& f : day.entryInfoList({QStringLiteral("core*.log")}, QDir::Files)) {
            const int index = fileIndexOf(f.fileName());
            if (index < 0)
                continue;
            files.emplace_back(date, index, f.filePath(), f.size());
            total += f.size();
        }
    }
    // Tuples order by date, then by index as a number, so core.10.log comes after core.9.log.
    std::sort(files.begin(), files.end());
    const QString current = QFileInfo(file_.fileName()).filePath();
    // With the default caps the other files may hold 32 - 4 = 28 MiB.
    const qint64 keep = std::max<qint64>(caps_.folderBytes - caps_.fileBytes, 0);
    qint64 others = total - file_.size();
    for (const auto& [date, index, path, size] : files) {
        if (others <= keep || path == current)
            break;
        if (!QFile::remove(path)) {
            // Printed directly, since mutex_ is held here and write() would deadlock on it.
            std::fputs(QStringLiteral("cannot remove the old log file %1\n").arg(path).toUtf8().constData(), stderr);
            break;
        }
        others -= size;
        // Gone once its last file is.
        root.rmdir(date.toString(kDayFormat));
    }
}

// The thread's own log comes before the process log and needs no lock. The returned shared_ptr
// keeps the log alive while the caller writes, even if the process log is cleared meanwhile.
std::shared_ptr<CoreLog> CoreLog::current()
{
    if (tThreadLog)
        return tThreadLog;
    std::lock_guard lock(gProcessMutex);
    return gProcessLog;
}

void CoreLog::setThreadLog(std::shared_ptr<CoreLog> log)
{
    tThreadLog = std::move(log);
}

void CoreLog::setProcessLog(std::shared_ptr<CoreLog> log)
{
    std::lock_guard lock(gProcessMutex);
    gProcessLog = std::move(log);
}

void CoreLog::clearProcessLog(const CoreLog* log)
{
    std::lock_guard lock(gProcessMutex);
    // A core that stops late must not clear the log that another one has set since.
    if (gProcessLog.get() == log)
        gProcessLog.reset();
}

void CoreLog::write(LogLevel level, const char* caller, const QString& message)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = oneLine(message);
    // All arguments go in with one call, so a "%1" inside the message stays as it is and is not
    // filled in.
    const QString line =
        QStringLiteral("%1 %2 [%3] %4\n")
            .arg(now.toString(Qt::ISODateWithMs), QLatin1String(levelName(level)), QLatin1String(caller), text);
    PushFn push;
    {
        std::lock_guard lock(mutex_);
        if (dir_.isEmpty()) {
            std::fputs(line.toUtf8().constData(), stderr);
            return;
        }
        const QByteArray bytes = line.toUtf8();
        if (!file_.isOpen() || fileDate_ != now.date())
            open(now.date());
        else if (fileBytes_ > 0 && fileBytes_ + bytes.size() > caps_.fileBytes)
            roll();
        if (file_.isOpen()) {
            file_.write(bytes);
            // Hands the line to the system at once, so that it outlasts a crash of the process.
            file_.flush();
            fileBytes_ += bytes.size();
        } else {
            std::fputs(bytes.constData(), stderr);
        }
        // Copied under the lock but called after it, so the callback may itself log or call
        // configure() without deadlock.
        push = push_;
    }
    if (push)
        push(level, QLatin1String(caller), text, now.toMSecsSinceEpoch());
}

void writeLog(LogLevel level, const char* caller, const QString& message)
{
    if (const auto log = CoreLog::current()) {
        log->write(level, caller, message);
        return;
    }
    const QString line = QStringLiteral("%1 %2 [%3] %4\n")
                             .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                  QLatin1String(levelName(level)), QLatin1String(caller), oneLine(message));
    std::fputs(line.toUtf8().constData(), stderr);
}

// Rethrows the current exception to learn its type; with none being handled, the bare throw would
// end in std::terminate().
QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception that is no std::exception");
    }
}

} // namespace pelu::core
