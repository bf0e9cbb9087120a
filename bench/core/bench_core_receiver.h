// A receiving core in a process of its own (pelu-peer on stdin and stdout), so that its memory,
// descriptors and threads are its own: it accepts offers from one device only and notes how each
// of that device's transfers ends; optionally under a lower limit of open files.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace pelu::bench {

class Receiver {
public:
    // openFiles > 0: the receiver runs under that limit of open files (soft and hard);
    // environment: variables added to its environment.
    explicit Receiver(const QString& home, rlim_t openFiles = 0, const QStringList& environment = {}) : home_(home)
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/pelu-peer"));
        if (!environment.isEmpty())
            process_.setEnvironment(QProcess::systemEnvironment() + environment);
        process_.setArguments({QStringLiteral("--home"), home, QStringLiteral("--name"), QStringLiteral("receiver")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (openFiles > 0) {
            process_.setChildProcessModifier([openFiles] {
                const rlimit limit{openFiles, openFiles};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        process_.start();
        process_.waitForStarted(30000);
        const QString ready =
            waitLine([](const QString& l) { return l.startsWith(QLatin1String("ready ")); }, std::chrono::seconds(30));
        id_ = field(ready, QStringLiteral("peer"));
        port_ = static_cast<quint16>(field(ready, QStringLiteral("port")).toUInt());
    }

    ~Receiver()
    {
        command(QStringLiteral("quit"));
        if (!process_.waitForFinished(30000))
            process_.kill();
    }

    const QString& id() const { return id_; }
    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() == QProcess::Running; }
    // Offers listed from devices other than the one it accepts from.
    int offersFromOthers() const { return int(offersFromOthers_.size()); }
    void acceptFrom(const QString& peerId) { acceptFrom_ = peerId; }

    void command(const QString& line)
    {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(5000);
    }

    // Reads lines until one matches (answering offers on the way); empty when the time ran out.
    QString waitLine(const std::function<bool(const QString&)>& match, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                take(line);
                if (match(line))
                    return line;
            }
            if (process_.state() == QProcess::NotRunning)
                return {};
            process_.waitForReadyRead(50);
        }
        return {};
    }

    // Reads (and answers) what it prints for a while.
    void idle(std::chrono::milliseconds time)
    {
        waitLine([](const QString&) { return false; }, time);
    }

    static QString field(const QString& line, const QString& name)
    {
        const auto m = QRegularExpression(QStringLiteral("\\b%1=(\\S+)").arg(name)).match(line);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    // A line of its /proc/PID/status, in its own unit (kB for memory).
    qint64 status(const char* key) const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    qint64 openFiles() const
    {
        return QDir(QStringLiteral("/proc/%1/fd").arg(pid())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    }

    // The bytes of every file of its core's log folder.
    qint64 logBytes() const
    {
        qint64 bytes = 0;
        QDirIterator it(home_ + QStringLiteral("/logs"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            bytes += it.fileInfo().size();
        }
        return bytes;
    }

private:
    void take(const QString& line)
    {
        if (line.startsWith(QLatin1String("event newReceivedRecord "))) {
            command(QStringLiteral("record received %1").arg(field(line, QStringLiteral("id"))));
        } else if (line.startsWith(QLatin1String("record received ")) &&
                   field(line, QStringLiteral("status")) == QLatin1String("TRANSFER_STATUS_PENDING")) {
            const QString id = field(line, QStringLiteral("id"));
            if (field(line, QStringLiteral("peer")) != acceptFrom_) {
                offersFromOthers_.insert(id);
            } else if (!accepted_.contains(id)) {
                accepted_.insert(id);
                command(QStringLiteral("accept %1").arg(id));
            }
        }
    }

    QString home_;
    QProcess process_;
    QString id_;
    quint16 port_ = 0;
    QString acceptFrom_;
    QSet<QString> accepted_;
    QSet<QString> offersFromOthers_;
};

} // namespace pelu::bench
