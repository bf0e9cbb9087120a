// pelu-peer: a headless host of the transfer core for tests and benchmarks.
//
//   pelu-peer --home DIR [--name NAME] [--platform PLATFORM_LINUX] [--print-id] [--send-rate BYTES]
//
// Prints "ready peer=<id> port=<port> name=<name>" once the core runs (and exits then with
// --print-id), then reads one command per line on stdin and prints answers and events as lines:
//   info                                  -> ok info peer=.. port=.. name=".." platform=.. addrs=..
//   connect PEER_ID PORT ADDR[,ADDR..] [HOST]
//   devices [all]                         -> device id=.. name=".." platform=.. status=.. ; ok devices count=N
//   clip PEER_ID TEXT..                   -> ok clip | error clip CODE "info"
//   rename NAME..
//   delete PEER_ID
//   download PATH | setting
//   send PATH.. --to PEER_ID              -> ok send id=N previews=N
//   send-media PATH.. --to PEER_ID        -> the same, each file (a folder: its files) as one
//                                            photo or video item, as a phone sends its gallery
// Arguments are split at blanks; "..." (JSON escapes) keeps blanks and quotes in one argument.
//   accept ID [FOLDER] | reject ID | pause-send ID | pause-receive ID | resume-send ID | resume-receive ID
//   cancel-send ID | cancel-receive ID | delete-sent ID | delete-received ID
//   record sent|received ID               -> record ... (below) ; ok record
//   records sent|received                 -> record ... lines ; ok records count=N
//   quit
// Events: event connectedDeviceChanged | event deviceInfoChanged device=ID |
//         event clipboardTextReceived from=ID name=".." text=".." time=MS |
//         event newReceivedRecord id=N
// Each status change of a transfer prints
//   record sent|received id=N peer=ID status=TRANSFER_STATUS_.. reason=.. pausedBy=.. size=N done=N remote=N
// where remote is the other side's id of the same transfer (0 while a receiver has not named it).
// and while a transfer is received, about twice a second,
//   progress received id=N done=N total=N speed=N remainingMs=N
// With --auto-accept every offer is accepted at once; --send-rate holds sending to BYTES per second.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QStringList>

#include <sqlite3.h>

#include "peer_host.h"

using pelu::peer::PeerHost;
using pelu::peer::quoted;

namespace {

// Writes one line as UTF-8 and flushes at once: stdout is fully buffered when it goes to a pipe,
// and a program waiting there for the answer would not see it yet.
void out(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool answerOk(const core2host::FFIResponse& r)
{
    return !r.has_metadata() || r.metadata().errcode() == core2host::OK;
}

// The name of the code and the text follow the command. All three go into one arg() call, so a %1
// inside the text is not taken for a place to fill.
void printError(const QString& command, const core2host::FFIResponse& r)
{
    out(QStringLiteral("error %1 %2 %3")
            .arg(command, QString::fromStdString(core2host::FFIErrorCode_Name(r.metadata().errcode())),
                 quoted(QString::fromStdString(r.metadata().errinfo()))));
}

// Prints "ok <command>" or the error.
PeerHost::Answer simpleAnswer(const QString& command)
{
    return [command](const core2host::FFIResponse& r) {
        if (answerOk(r))
            out(QStringLiteral("ok %1").arg(command));
        else
            printError(command, r);
    };
}

// The other side's id of each transfer, read from this core's own database: the host messages
// do not carry it.
class RemoteIds {
public:
    // Only stores the path; the database is opened by the first of() that needs it, as the file
    // may not exist yet when this is built.
    explicit RemoteIds(const QString& dbPath) : path_(QFile::encodeName(dbPath)) {}
    ~RemoteIds()
    {
        // The statement goes first: sqlite3_close() refuses a connection that still has one. Both
        // calls accept null, so nothing needs to have been opened.
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }
    RemoteIds(const RemoteIds&) = delete;
    RemoteIds& operator=(const RemoteIds&) = delete;

    // Returns 0 when the database cannot be opened, the query cannot be prepared or no row has
    // this id. The caller cannot tell these cases from a stored 0.
    quint64 of(quint64 id)
    {
        if (!select_ && !open())
            return 0;
        quint64 remote = 0;
        sqlite3_bind_int64(select_, 1, static_cast<sqlite3_int64>(id));
        if (sqlite3_step(select_) == SQLITE_ROW)
            remote = static_cast<quint64>(sqlite3_column_int64(select_, 0));
        // Ends the query, so that no read lock stays on the core's database between calls and the
        // next bind is accepted; SQLite refuses to bind to a statement that is still running.
        sqlite3_reset(select_);
        return remote;
    }

private:
    // Does what is left of two steps: the connection, then the statement. If the first worked and
    // the second did not, for example because the table is not there yet, db_ is kept and the next
    // of() only prepares again.
    bool open()
    {
        if (!db_ && sqlite3_open_v2(path_.constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // sqlite3_open_v2() can hand out a handle even when it fails, which must be closed;
            // db_ goes back to null so that the next call opens afresh.
            sqlite3_close(db_);
            db_ = nullptr;
            return false;
        }
        // The core writes to the same file, so a lock is waited for up to 2 seconds instead of
        // failing at once.
        sqlite3_busy_timeout(db_, 2000);
        return sqlite3_prepare_v2(db_, "SELECT remote_id FROM transfers WHERE transfer_id = ?1", -1, &select_,
                                  nullptr) == SQLITE_OK;
    }

    QByteArray path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

// Serves sent and received records alike, as both types offer the accessors used here; only the
// peer's id has another name in each, so the caller passes it. Status, reason and pausedBy come
// before " size=" and the changing numbers after it: showRecord() cuts the line there to tell a
// new status from mere progress.
template <typename Record>
QString recordLine(const char* direction, const Record& r, const std::string& peer, quint64 remote)
{
    using namespace core2host_entity;
    QString reason;
    QString pausedBy;
    if (r.status() == TRANSFER_STATUS_CANCELLED)
        reason = QString::fromStdString(TransferCancelledReason_Name(r.cancelledcontext().transfercancelledreason()));
    else if (r.status() == TRANSFER_STATUS_FAILED)
        reason = QString::fromStdString(TransferFailedReason_Name(r.failedcontext().transferfailedreason()));
    else if (r.status() == TRANSFER_STATUS_PAUSED)
        pausedBy = QString::fromStdString(r.pausedcontext().pausedby());
    return QStringLiteral("record %1 id=%2 peer=%3 status=%4 reason=%5 pausedBy=%6 size=%7 done=%8 remote=%9")
        .arg(QLatin1String(direction))
        .arg(r.transferid())
        .arg(QString::fromStdString(peer), QString::fromStdString(TransferStatus_Name(r.status())), reason, pausedBy)
        .arg(r.totalsize())
        .arg(r.transferringcontext().transferredsize())
        .arg(remote);
}

// Splits a command line at blanks; a "..." argument may hold blanks and JSON escapes.
QStringList splitArguments(const QString& line, bool* ok)
{
    // The text "/tmp/a b" --to P gives three arguments: /tmp/a b, --to and P. When ok comes back
    // false the list holds only what was read before the bad argument.
    QStringList out;
    *ok = true;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && line.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        if (line.at(i) != QLatin1Char('"')) {
            const qsizetype start = i;
            while (i < n && !line.at(i).isSpace())
                ++i;
            out.append(line.mid(start, i - start));
            continue;
        }
        // A quoted argument ends at the first quote not escaped by a backslash.
        qsizetype end = i + 1;
        // A backslash skips the character after it. For "a\"b" with i at 0, end goes 1, 2, 4, 5
        // and stops at the closing quote, past the escaped one at 3.
        while (end < n && line.at(end) != QLatin1Char('"'))
            end += line.at(end) == QLatin1Char('\\') ? 2 : 1;
        // No closing quote was found. A backslash as the last character takes end one past n,
        // hence a comparison with >= and not ==.
        if (end >= n) {
            *ok = false;
            return out;
        }
        // The JSON parser takes an array or object as a document, so the argument, with its own
        // quotes, is put in brackets and read back as element 0. This resolves the escapes: "a\nb"
        // becomes a, a line break and b.
        const QJsonDocument doc =
            QJsonDocument::fromJson(QStringLiteral("[%1]").arg(line.mid(i, end + 1 - i)).toUtf8());
        if (!doc.isArray() || !doc.array().at(0).isString()) {
            *ok = false;
            return out;
        }
        out.append(doc.array().at(0).toString());
        i = end + 1;
    }
    return out;
}

// Turns command lines into host requests, and answers and events into output lines. Much of the
// output comes from callbacks that capture this, so the object has to outlive the calls it has
// made. It is a QObject so that main() can queue work to its thread and connect the host's event
// signal to onEvent().
class Commands : public QObject {
public:
    Commands(PeerHost* host, bool autoAccept, const QString& dbPath)
        : host_(host), autoAccept_(autoAccept), remoteIds_(dbPath)
    {
    }

    // Prints the record when its status (or the status context) changed since last time.
    void showRecord(bool sent, quint64 id, bool always = false)
    {
        core2host::FFIRequest request;
        if (sent)
            request.mutable_getsendrecord()->set_transferid(id);
        else
            request.mutable_getreceiverecord()->set_transferid(id);
        host_->call(request, [this, sent, id, always](const core2host::FFIResponse& r) {
            // An event may name a record that can no longer be read; that is passed over in
            // silence, while a typed record command, with always set, gets its error line.
            if (!answerOk(r)) {
                if (always)
                    printError(QStringLiteral("record"), r);
                return;
            }
            const QString line = sent
                ? recordLine("sent", r.getsendrecord().sendrecord(), r.getsendrecord().sendrecord().receiverdeviceid(),
                             remoteIds_.of(id))
                : recordLine("received", r.getreceiverecord().receiverecord(),
                             r.getreceiverecord().receiverecord().senderdeviceid(), remoteIds_.of(id));
            // Direction, id, peer, status, reason and pausedBy. While done goes from 10 to 20 the
            // key stays the same and no line is printed; a step from transferring to paused
            // changes it.
            const QString key = line.section(QStringLiteral(" size="), 0, 0);
            // Sent and received stay separate entries, such as s7 and r7. A first look creates an
            // empty entry, which differs from the key, so the first line of a transfer is printed.
            QString& last = lastShown_[(sent ? QStringLiteral("s") : QStringLiteral("r")) + QString::number(id)];
            if (always || key != last)
                out(line);
            // Stored after a typed record command too, so that an event with the same status does
            // not print the line again.
            last = key;
            if (always)
                out(QStringLiteral("ok record"));
        });
    }

    // Sends one of the commands that carry a transfer id. Text that is no number becomes id 0, and
    // it is left to the host to answer for that id.
    void simpleTransfer(const QString& command, const QString& arg, const QString& folder = {})
    {
        core2host::FFIRequest request;
        const quint64 id = arg.toULongLong();
        // Without a folder the field stays unset. A relative folder is resolved against this
        // process's working directory before it goes out.
        if (command == QLatin1String("accept")) {
            request.mutable_acceptreceivefile()->set_transferid(id);
            if (!folder.isEmpty())
                request.mutable_acceptreceivefile()->set_downloaddir(
                    QFileInfo(folder).absoluteFilePath().toStdString());
        } else if (command == QLatin1String("reject"))
            request.mutable_rejectreceivefile()->set_transferid(id);
        else if (command == QLatin1String("pause-send"))
            request.mutable_pausesendfile()->set_transferid(id);
        else if (command == QLatin1String("pause-receive"))
            request.mutable_pausereceivefile()->set_transferid(id);
        else if (command == QLatin1String("resume-send"))
            request.mutable_resumesendfile()->set_transferid(id);
        else if (command == QLatin1String("resume-receive"))
            request.mutable_resumereceivefile()->set_transferid(id);
        else if (command == QLatin1String("cancel-send"))
            request.mutable_cancelsendfile()->set_transferid(id);
        else if (command == QLatin1String("cancel-receive"))
            request.mutable_cancelreceivefile()->set_transferid(id);
        else if (command == QLatin1String("delete-sent"))
            request.mutable_deletesendrecord()->set_transferid(id);
        else
            request.mutable_deletereceiverecord()->set_transferid(id);
        host_->call(request, [command, id](const core2host::FFIResponse& r) {
            if (answerOk(r))
                out(QStringLiteral("ok %1 id=%2").arg(command).arg(id));
            else
                printError(command, r);
        });
    }

    void send(const QStringList& args, bool asMedia = false)
    {
        // The first --to divides the paths from the peer. A value below 1 covers both a missing
        // --to (-1) and one with no path before it (0). With a b --to P, to is 2 and args[3] is P;
        // arguments after P are ignored.
        const qsizetype to = args.indexOf(QStringLiteral("--to"));
        if (to < 1 || to + 1 >= args.size()) {
            out(QStringLiteral("error send USAGE %1").arg(quoted(QStringLiteral("send PATH.. --to PEER_ID"))));
            return;
        }
        if (asMedia) {
            sendMedia(args.mid(0, to), args[to + 1]);
            return;
        }
        core2host::FFIRequest request;
        auto* s = request.mutable_sendfile();
        s->set_destdeviceid(args[to + 1].toStdString());
        s->set_protocolversion(2);
        s->set_dynamicphotodeliveryprofile(core2host_entity::DYNAMIC_PHOTO_DELIVERY_PROFILE_STATIC_ONLY);
        for (qsizetype i = 0; i < to; ++i) {
            const QString path = QFileInfo(args[i]).absoluteFilePath();
            auto* item = s->add_waitsenditems();
            // A path that does not exist is no folder either, so it goes out as a file item and
            // the host's answer shows what became of it.
            if (QFileInfo(path).isDir()) {
                item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_DIRECTORY);
                item->mutable_directory()->set_absolutedirectorypath(path.toStdString());
            } else {
                item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);
                item->mutable_file()->set_absolutefilepath(path.toStdString());
            }
        }
        host_->call(request, [](const core2host::FFIResponse& r) {
            if (answerOk(r))
                out(QStringLiteral("ok send id=%1 previews=%2")
                        .arg(r.sendfile().transferid())
                        .arg(r.sendfile().previewtargets_size()));
            else
                printError(QStringLiteral("send"), r);
        });
    }

    void sendMedia(const QStringList& paths, const QString& to)
    {
        QStringList files;
        for (const QString& arg : paths) {
            const QFileInfo info(arg);
            if (!info.isDir()) {
                files.append(info.absoluteFilePath());
                continue;
            }
            // Only files directly in the folder, sorted by name; subfolders and hidden files are
            // left out, as QDir::Files alone does not ask for them. An empty folder adds nothing.
            for (const QFileInfo& f : QDir(info.absoluteFilePath()).entryInfoList(QDir::Files, QDir::Name))
                files.append(f.absoluteFilePath());
        }
        core2host::FFIRequest request;
        auto* s = request.mutable_sendfile();
        s->set_destdeviceid(to.toStdString());
        s->set_protocolversion(2);
        s->set_dynamicphotodeliveryprofile(core2host_entity::DYNAMIC_PHOTO_DELIVERY_PROFILE_STATIC_ONLY);
        const QMimeDatabase mimes;
        for (const QString& path : files) {
            const QString mime = mimes.mimeTypeForFile(path).name();
            // Whatever is not video/... goes as an image. Kind and role below both follow this
            // flag, so that they agree: a video item has a primary video resource, an image item a
            // primary image.
            const bool video = mime.startsWith(QLatin1String("video/"));
            auto* item = s->add_waitsenditems();
            item->set_itemtype(core2host_entity::WAIT_SEND_ITEM_TYPE_MEDIA);
            auto* media = item->mutable_media();
            media->set_mediakind(video ? core2host_entity::TRANSFER_MEDIA_KIND_VIDEO
                                       : core2host_entity::TRANSFER_MEDIA_KIND_IMAGE);
            media->set_displayname(QFileInfo(path).fileName().toStdString());
            auto* resource = media->add_resources();
            resource->set_absolutefilepath(path.toStdString());
            resource->set_role(video ? core2host_entity::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO
                                     : core2host_entity::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
            resource->set_mimetype(mime.toStdString());
        }
        host_->call(request, [](const core2host::FFIResponse& r) {
            if (answerOk(r))
                out(QStringLiteral("ok send-media id=%1 previews=%2")
                        .arg(r.sendfile().transferid())
                        .arg(r.sendfile().previewtargets_size()));
            else
                printError(QStringLiteral("send-media"), r);
        });
    }

    // Asks for one page of 200 and no further ones, so count is the number of lines printed and
    // not always that of the records kept. lastShown_ is neither used nor changed, so repeats are
    // printed too.
    void records(bool sent)
    {
        core2host::FFIRequest request;
        if (sent)
            request.mutable_pagepullsentrecords()->set_pagesize(200);
        else
            request.mutable_pagepullreceiverecords()->set_pagesize(200);
        host_->call(request, [this, sent](const core2host::FFIResponse& r) {
            if (!answerOk(r)) {
                printError(QStringLiteral("records"), r);
                return;
            }
            int n = 0;
            if (sent)
                for (const auto& rec : r.pagepullsentrecords().sendrecords()) {
                    out(recordLine("sent", rec, rec.receiverdeviceid(), remoteIds_.of(rec.transferid())));
                    ++n;
                }
            else
                for (const auto& rec : r.pagepullreceiverecords().receiverecords()) {
                    out(recordLine("received", rec, rec.senderdeviceid(), remoteIds_.of(rec.transferid())));
                    ++n;
                }
            out(QStringLiteral("ok records count=%1").arg(n));
        });
    }

    // Handles one line from stdin on the main thread. For accept 7 /tmp/in the command is accept
    // and args are 7 and /tmp/in. A request is sent and not waited for here; its callback prints
    // the outcome.
    void run(const QString& line)
    {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return;
        const QString command = trimmed.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        bool parsed = false;
        const QStringList args =
            splitArguments(trimmed.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty), &parsed);
        if (!parsed) {
            out(QStringLiteral("error %1 USAGE %2")
                    .arg(command, quoted(QStringLiteral("an unterminated or bad quoted argument"))));
            return;
        }
        // Free text (clipboard, names, paths): the arguments joined again.
        const QString rest = args.join(QLatin1Char(' '));
        // A branch that uses the request fills the one field that names it. Several branches test
        // the number of arguments along with the name, so connect with two arguments matches none
        // and ends in the last else, like an unknown word.
        core2host::FFIRequest request;
        if (command == QLatin1String("quit")) {
            QCoreApplication::quit();
        } else if (command == QLatin1String("info")) {
            info();
        } else if (command == QLatin1String("connect") && args.size() >= 3) {
            auto* c = request.mutable_connectpeerbylan();
            c->set_remotepeerid(args[0].toStdString());
            c->set_port(args[1].toUInt());
            for (const QString& a : args[2].split(QLatin1Char(','), Qt::SkipEmptyParts))
                c->add_iplist(a.toStdString());
            if (args.size() >= 4)
                c->set_host(args[3].toStdString());
            host_->call(request, simpleAnswer(command));
        } else if (command == QLatin1String("devices")) {
            // value(0) is empty when no argument was given, so plain devices asks for the ones
            // visible at home only, and just the word all lifts that.
            request.mutable_getalldeviceinfos()->set_homevisibleonly(args.value(0) != QLatin1String("all"));
            host_->call(request, [](const core2host::FFIResponse& r) {
                if (!answerOk(r)) {
                    printError(QStringLiteral("devices"), r);
                    return;
                }
                for (const auto& d : r.getalldeviceinfos().deviceinfos())
                    out(QStringLiteral("device id=%1 name=%2 platform=%3 status=%4 lastConnected=%5")
                            .arg(QString::fromStdString(d.deviceid()), quoted(QString::fromStdString(d.devicename())),
                                 pelu::peer::platformName(d.deviceplatform()),
                                 pelu::peer::statusName(d.connectionstatus()))
                            .arg(d.lastconnectedtime()));
                out(QStringLiteral("ok devices count=%1").arg(r.getalldeviceinfos().deviceinfos_size()));
            });
        } else if (command == QLatin1String("clip") && args.size() >= 2) {
            auto* c = request.mutable_sendclipboardtext();
            c->set_destdeviceid(args[0].toStdString());
            // Joined with single blanks: several blanks between words typed without quotes shrink
            // to one, while quotes keep them as they are.
            c->set_text(args.mid(1).join(QLatin1Char(' ')).toStdString());
            host_->call(request, simpleAnswer(command));
        } else if (command == QLatin1String("rename") && !rest.isEmpty()) {
            request.mutable_updatedeviceinfo()->set_devicename(rest.toStdString());
            host_->call(request, simpleAnswer(command));
        } else if (command == QLatin1String("delete") && args.size() == 1) {
            request.mutable_deletedevice()->set_deviceid(args[0].toStdString());
            host_->call(request, simpleAnswer(command));
        } else if (command == QLatin1String("download") && !rest.isEmpty()) {
            request.mutable_updateappsetting()->set_downloadpath(rest.toStdString());
            host_->call(request, simpleAnswer(command));
        } else if (command == QLatin1String("send")) {
            send(args);
        } else if (command == QLatin1String("send-media")) {
            send(args, true);
        } else if (command == QLatin1String("accept") && (args.size() == 1 || args.size() == 2)) {
            simpleTransfer(command, args[0], args.value(1));
        } else if ((command == QLatin1String("reject") || command.startsWith(QLatin1String("pause-")) ||
                    command.startsWith(QLatin1String("resume-")) || command.startsWith(QLatin1String("cancel-")) ||
                    command.startsWith(QLatin1String("delete-"))) &&
                   args.size() == 1) {
            simpleTransfer(command, args[0]);
        } else if (command == QLatin1String("record") && args.size() == 2) {
            // Any word but sent is taken as received. The last argument makes the line appear even
            // when nothing changed, followed by ok record.
            showRecord(args[0] == QLatin1String("sent"), args[1].toULongLong(), true);
        } else if (command == QLatin1String("records") && args.size() == 1) {
            records(args[0] == QLatin1String("sent"));
        } else if (command == QLatin1String("setting")) {
            request.mutable_getappsetting();
            host_->call(request, [](const core2host::FFIResponse& r) {
                if (answerOk(r))
                    out(QStringLiteral("ok setting download=%1")
                            .arg(quoted(QString::fromStdString(r.getappsetting().appsetting().downloadpath()))));
                else
                    printError(QStringLiteral("setting"), r);
            });
        } else {
            out(QStringLiteral("error %1 USAGE %2")
                    .arg(command.isEmpty() ? QStringLiteral("?") : command,
                         quoted(QStringLiteral("unknown command or arguments"))));
        }
    }

    // The ready line or the answer to info.
    void info(const QString& prefix = QStringLiteral("ok info"), bool thenQuit = false)
    {
        // The line needs two answers, so the second request is sent from the first one's callback.
        // main() uses this with the prefix ready, the info command with the default.
        core2host::FFIRequest peer;
        peer.mutable_getlocalpeerinfo();
        host_->call(peer, [this, prefix, thenQuit](const core2host::FFIResponse& p) {
            if (!answerOk(p)) {
                printError(QStringLiteral("info"), p);
                if (thenQuit)
                    QCoreApplication::exit(1);
                return;
            }
            core2host::FFIRequest device;
            device.mutable_getlocaldeviceinfo();
            // p is copied into the inner callback, as the reference is good only while the outer
            // one runs.
            host_->call(device, [prefix, thenQuit, p](const core2host::FFIResponse& d) {
                const auto& info = d.getlocaldeviceinfo().deviceinfo();
                QStringList addrs;
                for (const auto& a : p.getlocalpeerinfo().addrs())
                    addrs.append(QString::fromStdString(a));
                out(QStringLiteral("%1 peer=%2 port=%3 name=%4 platform=%5 addrs=%6")
                        .arg(prefix, QString::fromStdString(p.getlocalpeerinfo().peerid()))
                        .arg(p.getlocalpeerinfo().listenport())
                        .arg(quoted(QString::fromStdString(info.devicename())),
                             pelu::peer::platformName(info.deviceplatform()), addrs.join(QLatin1Char(','))));
                if (thenQuit)
                    QCoreApplication::quit();
            });
        });
    }

    // Connected to the host's event signal in main(). Some events are printed straight from their
    // fields; changes of a record go through showRecord(), which asks for the record and drops
    // repeats.
    void onEvent(const core2host::Event& e)
    {
        switch (e.fireforget_case()) {
        case core2host::Event::kConnectedDeviceChanged: out(QStringLiteral("event connectedDeviceChanged")); break;
        case core2host::Event::kDeviceInfoChanged:
            out(QStringLiteral("event deviceInfoChanged device=%1")
                    .arg(QString::fromStdString(e.deviceinfochanged().deviceid())));
            break;
        case core2host::Event::kClipboardTextReceived: {
            const auto& c = e.clipboardtextreceived();
            out(QStringLiteral("event clipboardTextReceived from=%1 name=%2 text=%3 time=%4")
                    .arg(QString::fromStdString(c.sourcedeviceid()),
                         quoted(QString::fromStdString(c.sourcedevicename())), quoted(QString::fromStdString(c.text())))
                    .arg(c.timestampms()));
            break;
        }
        case core2host::Event::kNewReceivedRecord: {
            const quint64 id = e.newreceivedrecord().transferid();
            out(QStringLiteral("event newReceivedRecord id=%1").arg(id));
            showRecord(false, id);
            // No folder is given, so the accept request names no download folder; its outcome is
            // printed as for a typed command.
            if (autoAccept_)
                simpleTransfer(QStringLiteral("accept"), QString::number(id));
            break;
        }
        case core2host::Event::kSentRecordChanged: showRecord(true, e.sentrecordchanged().transferid()); break;
        case core2host::Event::kReceivedRecordChanged: {
            const auto& changed = e.receivedrecordchanged();
            // Two kinds of change share this event: with runtimeprogress it is a tick, printed
            // from the event itself each time; without it the record has changed and is fetched.
            if (!changed.has_runtimeprogress()) {
                showRecord(false, changed.transferid());
                break;
            }
            const auto& p = changed.runtimeprogress();
            out(QStringLiteral("progress received id=%1 done=%2 total=%3 speed=%4 remainingMs=%5")
                    .arg(changed.transferid())
                    .arg(p.transferredsize())
                    .arg(p.totalsize())
                    .arg(p.transferspeed())
                    .arg(p.estimatedremainingtime()));
            break;
        }
        default: break;
        }
    }

private:
    PeerHost* host_;
    bool autoAccept_;
    RemoteIds remoteIds_;
    // By s or r and the transfer's id, the last line up to " size=". Entries are not removed, so a
    // transfer keeps its last status for the whole run.
    QHash<QString, QString> lastShown_;
};

// The name must be the enum's own, such as PLATFORM_LINUX. An empty or unknown one gives Linux
// without an error.
core2host_entity::DevicePlatform parsePlatform(const QString& name)
{
    core2host_entity::DevicePlatform p = core2host_entity::PLATFORM_LINUX;
    if (!name.isEmpty() && !core2host_entity::DevicePlatform_Parse(name.toStdString(), &p))
        p = core2host_entity::PLATFORM_LINUX;
    return p;
}

} // namespace

// Runs in a fixed order: options, home folder, host start, ready line, reader thread, event loop.
// Returns 2 for bad usage found here and 1 if the host does not start, otherwise the event loop's
// code: 0 after a quit, 1 if --print-id could not get its answer.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelu-peer"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("home"), QStringLiteral("Folder of this peer's database, logs and downloads."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("name"), QStringLiteral("Device name on first start."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("platform"), QStringLiteral("Platform announced, e.g. PLATFORM_LINUX."),
                      QStringLiteral("PLATFORM")});
    parser.addOption({QStringLiteral("print-id"), QStringLiteral("Print the ready line and exit.")});
    parser.addOption({QStringLiteral("auto-accept"), QStringLiteral("Accept every offered transfer.")});
    parser.addOption({QStringLiteral("send-rate"), QStringLiteral("Bytes per second this peer sends at most."),
                      QStringLiteral("BYTES")});
    // Ends the process itself for --help and for options it does not know.
    parser.process(app);
    if (!parser.isSet(QStringLiteral("home"))) {
        std::fputs("pelu-peer: --home DIR is required\n", stderr);
        return 2;
    }
    const QString home = QDir(parser.value(QStringLiteral("home"))).absolutePath();
    QDir().mkpath(home);

    core2host::InitCoreParams params;
    params.set_devicename(parser.value(QStringLiteral("name")).isEmpty()
                              ? "pelu-peer"
                              : parser.value(QStringLiteral("name")).toStdString());
    params.set_deviceplatform(parsePlatform(parser.value(QStringLiteral("platform"))));
    // Downloads, database and logs all lie under home, so peers with different homes keep their
    // files apart on one machine.
    params.set_downloadpath(QDir(home).filePath(QStringLiteral("Downloads")).toStdString());
    params.set_dbdirpath(QDir(home).filePath(QStringLiteral("db")).toStdString());
    params.set_logdirpath(QDir(home).filePath(QStringLiteral("logs/core")).toStdString());
    params.set_mdnsmode(core2host::MDNS_MODE_HOST);
    if (parser.isSet(QStringLiteral("send-rate"))) {
        // ok stays false for text such as 10k, and 0 or less is refused too. Without the option
        // the field stays unset.
        bool ok = false;
        const qint64 rate = parser.value(QStringLiteral("send-rate")).toLongLong(&ok);
        if (!ok || rate <= 0) {
            std::fputs("pelu-peer: --send-rate takes a positive number of bytes per second\n", stderr);
            return 2;
        }
        params.set_sendratelimit(rate);
    }

    // Declared before commands and so destroyed after it; commands keeps a pointer to it.
    PeerHost host;
    // The path repeats the db folder given in dbdirpath above. The two have to change together, or
    // the lookup of remote ids would find no database and give 0.
    Commands commands(&host, parser.isSet(QStringLiteral("auto-accept")),
                      QDir(home).filePath(QStringLiteral("db/pelucore.db")));
    // Connected before start(), so that no event raised while the core starts is lost.
    QObject::connect(&host, &PeerHost::event, &commands, &Commands::onEvent);
    QString error;
    if (!host.start(params, &error)) {
        std::fprintf(stderr, "pelu-peer: %s\n", error.toUtf8().constData());
        return 1;
    }
    const bool printOnly = parser.isSet(QStringLiteral("print-id"));
    commands.info(QStringLiteral("ready"), printOnly);
    std::thread reader;
    std::atomic<bool> inputEnded{false};
    if (!printOnly) {
        // stdin is read on a thread of its own; each line is handled on the main thread.
        reader = std::thread([&commands, &inputEnded] {
            std::string line;
            while (std::getline(std::cin, line)) {
                const QString text = QString::fromStdString(line);
                // text is captured by value, since line is overwritten by the next getline().
                // Queued calls run in the order in which they were posted, so commands are started
                // in the order of the input.
                QMetaObject::invokeMethod(
                    &commands, [&commands, text] { commands.run(text); }, Qt::QueuedConnection);
                // Nothing is read after a quit: the reader ends, and is joined, before the process.
                if (text.trimmed() == QLatin1String("quit"))
                    break;
            }
            // Set before the quit is queued, so that at the end of the input main() finds it true
            // after exec() and joins.
            inputEnded = true;
            // The end of stdin acts like a quit command. Lines queued before it are still handled
            // first, but their answers are not waited for.
            QMetaObject::invokeMethod(
                &commands, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
    }
    const int code = app.exec();
    // A reader at the end of its input is joined, so that its thread's Qt data is gone before the
    // process is; one still waiting for a line is left to the exit.
    if (reader.joinable()) {
        if (inputEnded)
            reader.join();
        else
            reader.detach();
    }
    return code;
}
