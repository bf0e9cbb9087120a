// pelu-peer: a headless host of the transfer core for tests and benchmarks.
//
//   pelu-peer --home DIR [--name NAME] [--platform PLATFORM_LINUX] [--print-id]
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
//   quit
// Events: event connectedDeviceChanged | event deviceInfoChanged device=ID |
//         event clipboardTextReceived from=ID name=".." text=".." time=MS
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QStringList>

#include "peer_host.h"

using pelu::peer::PeerHost;
using pelu::peer::quoted;

namespace {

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

class Commands : public QObject {
public:
    explicit Commands(PeerHost* host) : host_(host) {}

    void run(const QString& line)
    {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return;
        const QString command = trimmed.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        const QString rest = trimmed.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
        const QStringList args = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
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
            c->set_text(rest.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty).toStdString());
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
            out(QStringLiteral("error %1 USAGE %2").arg(command.isEmpty() ? QStringLiteral("?") : command,
                                                         quoted(QStringLiteral("unknown command or arguments"))));
        }
    }

    // The ready line or the answer to info.
    void info(const QString& prefix = QStringLiteral("ok info"), bool thenQuit = false)
    {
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

    void onEvent(const core2host::Event& e)
    {
        switch (e.fireforget_case()) {
        case core2host::Event::kConnectedDeviceChanged:
            out(QStringLiteral("event connectedDeviceChanged"));
            break;
        case core2host::Event::kDeviceInfoChanged:
            out(QStringLiteral("event deviceInfoChanged device=%1").arg(QString::fromStdString(e.deviceinfochanged().deviceid())));
            break;
        case core2host::Event::kClipboardTextReceived: {
            const auto& c = e.clipboardtextreceived();
            out(QStringLiteral("event clipboardTextReceived from=%1 name=%2 text=%3 time=%4")
                    .arg(QString::fromStdString(c.sourcedeviceid()), quoted(QString::fromStdString(c.sourcedevicename())),
                         quoted(QString::fromStdString(c.text())))
                    .arg(c.timestampms()));
            break;
        }
        default:
            break;
        }
    }

private:
    PeerHost* host_;
};

core2host_entity::DevicePlatform parsePlatform(const QString& name)
{
    core2host_entity::DevicePlatform p = core2host_entity::PLATFORM_LINUX;
    if (!name.isEmpty() && !core2host_entity::DevicePlatform_Parse(name.toStdString(), &p))
        p = core2host_entity::PLATFORM_LINUX;
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelu-peer"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("home"), QStringLiteral("Folder of this peer's database, logs and downloads."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("name"), QStringLiteral("Device name on first start."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("platform"), QStringLiteral("Platform announced, e.g. PLATFORM_LINUX."), QStringLiteral("PLATFORM")});
    parser.addOption({QStringLiteral("print-id"), QStringLiteral("Print the ready line and exit.")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("home"))) {
        std::fputs("pelu-peer: --home DIR is required\n", stderr);
        return 2;
    }
    const QString home = QDir(parser.value(QStringLiteral("home"))).absolutePath();
    QDir().mkpath(home);

    core2host::InitCoreParams params;
    params.set_devicename(parser.value(QStringLiteral("name")).isEmpty() ? "pelu-peer" : parser.value(QStringLiteral("name")).toStdString());
    params.set_deviceplatform(parsePlatform(parser.value(QStringLiteral("platform"))));
    params.set_downloadpath(QDir(home).filePath(QStringLiteral("Downloads")).toStdString());
    params.set_dbdirpath(QDir(home).filePath(QStringLiteral("db")).toStdString());
    params.set_logdirpath(QDir(home).filePath(QStringLiteral("logs/core")).toStdString());
    params.set_mdnsmode(core2host::MDNS_MODE_HOST);

    PeerHost host;
    Commands commands(&host);
    QObject::connect(&host, &PeerHost::event, &commands, &Commands::onEvent);
    QString error;
    if (!host.start(params, &error)) {
        std::fprintf(stderr, "pelu-peer: %s\n", error.toUtf8().constData());
        return 1;
    }
    const bool printOnly = parser.isSet(QStringLiteral("print-id"));
    commands.info(QStringLiteral("ready"), printOnly);
    if (!printOnly) {
        // stdin is read on a thread of its own; each line is handled on the main thread.
        std::thread([&commands] {
            std::string line;
            while (std::getline(std::cin, line)) {
                const QString text = QString::fromStdString(line);
                QMetaObject::invokeMethod(&commands, [&commands, text] { commands.run(text); }, Qt::QueuedConnection);
            }
            QMetaObject::invokeMethod(&commands, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        }).detach();
    }
    return app.exec();
}
