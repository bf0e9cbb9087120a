// One pelu-peer process driven line by line: commands on its stdin, answers and events read
// from its stdout.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace pelu::test {

// A pelu-peer argument that keeps blanks and quotes: the text as a JSON string.
inline QString jsonQuoted(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { kill(); }

    bool start(const QString& home, const QStringList& extraArgs = {})
    {
        const QString bin = qEnvironmentVariable("PELU_BIN_DIR") + QStringLiteral("/pelu-peer");
        process_.setProgram(bin);
        process_.setArguments(QStringList{QStringLiteral("--home"), home} + extraArgs);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A session of its own, out of the test's process group: a group that becomes orphaned
        // (its last member whose parent is elsewhere in the session ends, e.g. the shell that
        // started ctest) while a member is stopped gets SIGHUP and SIGCONT from the kernel, which
        // would kill, or wake, a peer that freeze() stopped.
        process_.setChildProcessModifier([] { ::setsid(); });
        process_.start();
        if (!process_.waitForStarted(30000))
            return false;
        pid_ = process_.processId();
        const auto ready = waitLine(QStringLiteral("^ready "));
        if (!ready)
            return false;
        peerId_ = field(*ready, QStringLiteral("peer"));
        port_ = field(*ready, QStringLiteral("port")).toUShort();
        return !peerId_.isEmpty() && port_ != 0;
    }

    // Extra variables of the process's environment (before start()).
    void addEnvironment(const QStringList& variables)
    {
        process_.setEnvironment(QProcess::systemEnvironment() + variables);
    }

    // Whether the process has ended within the timeout.
    bool waitEnded(std::chrono::milliseconds timeout)
    {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(int(timeout.count()));
    }

    void send(const QString& command)
    {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(1000);
    }

    // The first line from `from` on that matches the pattern, reading more output as needed.
    std::optional<QString> waitLine(const QString& pattern,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                    qsizetype* from = nullptr)
    {
        const QRegularExpression re(pattern);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        qsizetype index = from ? *from : 0;
        for (;;) {
            for (; index < lines_.size(); ++index) {
                if (re.match(lines_.at(index)).hasMatch()) {
                    if (from)
                        *from = index + 1;
                    return lines_.at(index);
                }
            }
            if (std::chrono::steady_clock::now() >= deadline || process_.state() == QProcess::NotRunning)
                return std::nullopt;
            process_.waitForReadyRead(100);
            readLines();
        }
    }

    // Sends a command and waits for its ok/error line among the lines that follow.
    std::optional<QString> command(const QString& command, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        readLines();
        qsizetype from = lines_.size();
        send(command);
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        return waitLine(QStringLiteral("^(ok|error) %1\\b").arg(QRegularExpression::escape(verb)), timeout, &from);
    }

    // The device lines of one `devices` command.
    QStringList devices(bool all = false)
    {
        readLines();
        qsizetype from = lines_.size();
        send(all ? QStringLiteral("devices all") : QStringLiteral("devices"));
        const qsizetype start = from;
        if (!waitLine(QStringLiteral("^(ok|error) devices"), std::chrono::seconds(30), &from))
            return {};
        QStringList out;
        for (qsizetype i = start; i < from; ++i)
            if (lines_.at(i).startsWith(QLatin1String("device ")))
                out.append(lines_.at(i));
        return out;
    }

    // Connects to `other` and waits until each lists the other as connected.
    bool linkWith(PeerProcess& other, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        qsizetype fromThis = lineCount();
        qsizetype fromOther = other.lineCount();
        const auto linked = command(QStringLiteral("connect %1 %2 127.0.0.1").arg(other.peerId()).arg(other.port()));
        if (!linked || *linked != QLatin1String("ok connect"))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (PeerProcess* p : {this, &other}) {
            const QString id = p == this ? other.peerId() : peerId();
            qsizetype& from = p == this ? fromThis : fromOther;
            // Each change of its device list is told by an event line: looked at after each.
            while (!p->lists(id, QStringLiteral("CONNECTION_STATUS_CONNECTED"))) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !p->waitLine(QStringLiteral("^event connectedDeviceChanged"), left, &from))
                    return false;
            }
        }
        return true;
    }

    // Whether the device is listed with that status.
    bool lists(const QString& id, const QString& status)
    {
        for (const QString& d : devices(true))
            if (field(d, QStringLiteral("id")) == id && field(d, QStringLiteral("status")) == status)
                return true;
        return false;
    }

    // The status of a sent or received record ("TRANSFER_STATUS_.."); empty when none is printed.
    QString recordStatus(bool sent, uint64_t id)
    {
        const QString kind = sent ? QStringLiteral("sent") : QStringLiteral("received");
        qsizetype from = lineCount();
        if (!command(QStringLiteral("record %1 %2").arg(kind).arg(id)))
            return {};
        QString found;
        for (; from < lines_.size(); ++from)
            if (lines_.at(from).startsWith(QStringLiteral("record %1 id=%2 ").arg(kind).arg(id)))
                found = field(lines_.at(from), QStringLiteral("status"));
        return found;
    }

    qsizetype lineCount()
    {
        readLines();
        return lines_.size();
    }

    void kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Closes stdin (the peer quits) and waits.
    bool quit()
    {
        process_.closeWriteChannel();
        return process_.waitForFinished(30000) && process_.exitCode() == 0;
    }

    // Stops or continues the process (SIGSTOP, SIGCONT), as a debugger or a suspended laptop does.
    void freeze(bool frozen) { ::kill(static_cast<pid_t>(process_.processId()), frozen ? SIGSTOP : SIGCONT); }

    const QString& peerId() const { return peerId_; }
    quint16 port() const { return port_; }
    const QStringList& lines() const { return lines_; }

    // Whether it still runs or how it ended, then every line it printed: for a failure's message.
    std::string describe()
    {
        for (int i = 0; i < 10 && process_.waitForReadyRead(50); ++i)
            ;
        readLines();
        QString state = QStringLiteral("running");
        if (process_.state() == QProcess::NotRunning)
            state = process_.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("killed by signal %1").arg(process_.exitCode())
                : QStringLiteral("exited with %1").arg(process_.exitCode());
        return QStringLiteral("pid %1 %2:\n%3\n").arg(pid_).arg(state, lines_.join(QLatin1Char('\n'))).toStdString();
    }

    static QString field(const QString& line, const QString& key)
    {
        const QRegularExpression re(QStringLiteral("(?:^| )%1=(\"(?:[^\"\\\\]|\\\\.)*\"|\\S*)").arg(key));
        const auto m = re.match(line);
        return m.hasMatch() ? m.captured(1) : QString();
    }

private:
    void readLines()
    {
        buffer_ += process_.readAllStandardOutput();
        qsizetype nl;
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            lines_.append(QString::fromUtf8(buffer_.left(nl)));
            buffer_.remove(0, nl + 1);
        }
    }

    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
    QString peerId_;
    quint16 port_ = 0;
    qint64 pid_ = 0;
};

} // namespace pelu::test
