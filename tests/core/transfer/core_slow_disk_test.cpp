// A receive of a few thousand small files into a folder that behaves like a slow FUSE disk (each
// create, rename and close there takes milliseconds; no O_TMPFILE, no RENAME_NOREPLACE): the
// receiving core keeps answering its host, the link stays up (no pause, no silence) and the
// transfer ends COMPLETED with every file as sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core_harness.h"
#include "core_log_file.h"
#include "peer_process.h"
#include "preload.h"
#include "test_files.h"

using namespace std::chrono_literals;
using pelu::test::PeerProcess;
using pelu::test::treeOf;
using pelu::test::writeFile;

namespace {

constexpr int kFiles = 2000;
// Each create, rename and close in the receiver's folder.
constexpr int kSlowUs = 2000;

bool linked(PeerProcess& p, const QString& other)
{
    for (const QString& d : p.devices(true))
        if (PeerProcess::field(d, "id") == other &&
            PeerProcess::field(d, "status") == QLatin1String("CONNECTION_STATUS_CONNECTED"))
            return true;
    return false;
}

TEST(SlowDisk, ManySmallFilesCompleteWhileTheHostIsAnsweredAndTheLinkStaysUp)
{
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    QTemporaryDir source;
    QTemporaryDir slow;
    for (int i = 0; i < kFiles; ++i) {
        QByteArray bytes(1 + (i * 37) % 1500, Qt::Uninitialized);
        for (qsizetype k = 0; k < bytes.size(); ++k)
            bytes[k] = char((i * 131 + k * 7) & 0xff);
        writeFile(source.filePath(QStringLiteral("tree/d%1/f%2.bin").arg(i / 200).arg(i, 4, 10, QLatin1Char('0'))),
                  bytes);
    }
    const QString downloads = QDir(slow.path()).canonicalPath();

    PeerProcess a;
    PeerProcess b;
    b.addEnvironment({pelu::test::preloadVariable(QStringLiteral(PELU_SLOW_DISK_SHIM)),
                      QStringLiteral("PELU_SLOW_UNDER=%1").arg(downloads),
                      QStringLiteral("PELU_SLOW_US=%1").arg(kSlowUs)});
    ASSERT_TRUE(b.start(homeB.path(), {QStringLiteral("--name"), QStringLiteral("B")}));
    ASSERT_TRUE(a.start(homeA.path(), {QStringLiteral("--name"), QStringLiteral("A")}));
    const auto connected = a.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(b.peerId()).arg(b.port()));
    ASSERT_TRUE(connected && *connected == QLatin1String("ok connect"));
    ASSERT_TRUE(pelu::test::pollUntil([&] { return linked(a, b.peerId()) && linked(b, a.peerId()); }, 30s));

    qsizetype from = b.lineCount();
    const auto sent = a.command(QStringLiteral("send %1 --to %2").arg(source.filePath("tree"), b.peerId()));
    ASSERT_TRUE(sent && sent->startsWith(QLatin1String("ok send"))) << sent.value_or("").toStdString();
    const auto offered = b.waitLine(QStringLiteral("^event newReceivedRecord "), 30s, &from);
    ASSERT_TRUE(offered);
    const QString id = PeerProcess::field(*offered, "id");
    const auto accepted = b.command(QStringLiteral("accept %1 %2").arg(id, downloads));
    ASSERT_TRUE(accepted && accepted->startsWith(QLatin1String("ok accept"))) << accepted.value_or("").toStdString();

    // The host asks for the record over and over while the files come in.
    qint64 longestMs = 0;
    QString status;
    const QRegularExpression ended(QStringLiteral("status=TRANSFER_STATUS_(COMPLETED|FAILED|CANCELLED)"));
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (std::chrono::steady_clock::now() < deadline) {
        const qsizetype before = b.lineCount();
        QElapsedTimer waited;
        waited.start();
        const auto answer = b.command(QStringLiteral("record received %1").arg(id), 60s);
        longestMs = std::max(longestMs, waited.elapsed());
        ASSERT_TRUE(answer) << "no answer within 60 s\n" << b.describe();
        for (qsizetype i = before; i < b.lines().size(); ++i)
            if (b.lines().at(i).startsWith(QStringLiteral("record received id=%1 ").arg(id)))
                status = PeerProcess::field(b.lines().at(i), "status");
        if (ended.match(QStringLiteral("status=") + status).hasMatch())
            break;
    }
    EXPECT_EQ(status, QLatin1String("TRANSFER_STATUS_COMPLETED")) << b.describe();
    // How long an answer takes is the bench's to measure; here it is only told.
    std::cout << "longest wait of the receiving core's host: " << longestMs << " ms\n";

    // The link stayed up: neither side paused the transfer nor heard nothing for a while.
    for (PeerProcess* p : {&a, &b}) {
        p->lineCount();
        for (const QString& line : p->lines())
            EXPECT_FALSE(line.startsWith(QLatin1String("record ")) &&
                         line.contains(QLatin1String("TRANSFER_STATUS_PAUSED")))
                << line.toStdString();
    }
    for (const QTemporaryDir* home : {&homeA, &homeB})
        EXPECT_EQ(pelu::test::readCoreLog(home->path()).find("nothing heard"), std::string::npos);
    EXPECT_TRUE(treeOf(downloads + QStringLiteral("/tree")) == treeOf(source.filePath("tree")));
}

} // namespace
