#include "core_log.h"

#include <cstdio>
#include <exception>

#include <QDateTime>
#include <QDir>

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
    return "UNKNOWN";
}

// One line per entry, whatever a peer put into the text.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

thread_local std::shared_ptr<CoreLog> tThreadLog;
std::mutex gProcessMutex;
std::shared_ptr<CoreLog> gProcessLog;

} // namespace

void CoreLog::configure(const QString& dir, PushFn push)
{
    std::lock_guard lock(mutex_);
    file_.close();
    fileDate_ = {};
    dir_ = dir;
    push_ = std::move(push);
}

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
    if (gProcessLog.get() == log)
        gProcessLog.reset();
}

void CoreLog::write(LogLevel level, const char* caller, const QString& message)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = oneLine(message);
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
        if (!file_.isOpen() || fileDate_ != now.date()) {
            file_.close();
            fileDate_ = now.date();
            const QString dayDir = QDir(dir_).filePath(fileDate_.toString(QStringLiteral("yyyy-MM-dd")));
            QDir().mkpath(dayDir);
            file_.setFileName(QDir(dayDir).filePath(QStringLiteral("core.log")));
            if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                std::fputs(line.toUtf8().constData(), stderr);
        }
        if (file_.isOpen()) {
            file_.write(line.toUtf8());
            file_.flush();
        }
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
