#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pelu {

// Appends log lines to the day files below <documents>/logs/app (see log_layout.h).
// write() queues the line and returns at once; one writer thread appends the lines in call
// order. Every failure is swallowed: the line is lost and the next one is tried afresh.
class DailyLogFileSink {
public:
    DailyLogFileSink();
    ~DailyLogFileSink(); // writes what is queued, then stops the writer

    DailyLogFileSink(const DailyLogFileSink&) = delete;
    DailyLogFileSink& operator=(const DailyLogFileSink&) = delete;

    // The documents folder below which the logs live; empty means nothing is written.
    void setDocumentsDir(const QString& documentsDir);
    QString documentsDir() const;
    // The zone whose calendar names the day folders (the system zone unless set).
    void setLocalTimeZone(const QTimeZone& zone);

    // Queues `line` (a newline is appended) for the day of `now` in the local zone.
    void write(const QString& line, const QDateTime& now);
    // Blocks until every line queued so far has been handled.
    void flush();

private:
    struct Entry {
        QString line;
        QDateTime now;
    };

    void run();
    bool ensureInitializedFor(const QString& documentsDir);
    void writeInternal(const QString& line, const QDate& today);
    static QString resolveTargetFile(const QString& dayFolder);
    static void cleanupOldDays(const QString& root, const QDate& today);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Entry> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;

    // Guarded by mutex_; read by the writer for each line.
    QString documentsDir_;
    QTimeZone localZone_;
    quint64 configGeneration_ = 0;

    // Writer-thread state.
    quint64 seenGeneration_ = 0;
    QString root_;
    QString lastDay_;
};

} // namespace pelu
