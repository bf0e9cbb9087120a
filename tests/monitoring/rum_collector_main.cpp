// A loopback monitoring collector for the application-level run: listens on 127.0.0.1:<port>
// with a certificate made at start, writes that certificate to <ca file> and prints one line
// per request: "<ms since start> <METHOD> <path>?<query>" and, when it has one, " <body>".
#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include "fake_collector.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s PORT CA_FILE\n", argv[0]);
        return 2;
    }
    pelu::test::FakeCollector collector;
    if (!collector.listen(quint16(args[1].toUInt()))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", argv[1]);
        return 1;
    }
    QSaveFile ca(args[2]);
    if (!ca.open(QIODevice::WriteOnly) || ca.write(collector.certificate().toPem()) < 0 || !ca.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    QObject::connect(&collector, &pelu::test::FakeCollector::requestReceived,
                     [](const pelu::test::CollectedRequest& r) {
                         QByteArray line = QByteArray::number(r.receivedMs) + ' ' + r.method.toUtf8() + ' ' +
                             r.path.toUtf8() + '?' + r.query.toUtf8();
                         if (!r.body.isEmpty())
                             line += ' ' + r.body;
                         std::fprintf(stdout, "%s\n", line.constData());
                         std::fflush(stdout);
                     });
    std::fprintf(stdout, "listening\n");
    std::fflush(stdout);
    return app.exec();
}
