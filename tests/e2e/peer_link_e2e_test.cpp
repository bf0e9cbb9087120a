// Two pelu-peer processes in one network namespace on 127.0.0.1: they link, list each other,
// pass clipboard text, see a rename, and notice when the other is killed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "peer_process.h"
#include "test_files.h"

using namespace std::chrono_literals;
using pelu::test::PeerProcess;

namespace {

// Drives real peer processes through text commands and checks the answers, events and device lists
// they print. The first test is one long sequence in which each step needs the state left by the
// one before: link, clipboard, rename, kill. The second runs two processes one after the other on
// the same home folder. The environment is registered during static initialisation because
// GoogleTest needs it before RUN_ALL_TESTS; GoogleTest then owns it.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

QString deviceLine(const QStringList& devices, const QString& id)
{
    // An id that isn't listed gives an empty line, from which field() reads empty values, so
    // callers need no separate check.
    for (const QString& line : devices)
        if (PeerProcess::field(line, QStringLiteral("id")) == id)
            return line;
    return {};
}

TEST(PeerLinkE2E, TwoPeersLinkShareTextSeeARenameAndNoticeAKill)
{
    // Declared before the peers so that they are destroyed after them: the processes are killed
    // before their home folders are removed.
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    PeerProcess a;
    PeerProcess b;
    ASSERT_TRUE(a.start(homeA.path(), {QStringLiteral("--name"), QStringLiteral("Alpha")}));
    ASSERT_TRUE(b.start(homeB.path(),
                        {QStringLiteral("--name"), QStringLiteral("Beta"), QStringLiteral("--platform"),
                         QStringLiteral("PLATFORM_WINDOWS")}));

    const auto connected = a.command(QStringLiteral("connect %1 %2 127.0.0.1").arg(b.peerId()).arg(b.port()));
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->toStdString(), "ok connect");
    // Without a start position the search begins at b's first line, so an event printed before
    // this call is found too.
    ASSERT_TRUE(b.waitLine(QStringLiteral("^event connectedDeviceChanged")));

    const QString bOnA = deviceLine(a.devices(), b.peerId());
    // field() keeps the quotes around a quoted value, so they are part of the expected text.
    EXPECT_EQ(PeerProcess::field(bOnA, QStringLiteral("name")).toStdString(), "\"Beta\"");
    EXPECT_EQ(PeerProcess::field(bOnA, QStringLiteral("platform")).toStdString(), "PLATFORM_WINDOWS");
    EXPECT_EQ(PeerProcess::field(bOnA, QStringLiteral("status")).toStdString(), "CONNECTION_STATUS_CONNECTED");
    const QString aOnB = deviceLine(b.devices(), a.peerId());
    EXPECT_EQ(PeerProcess::field(aOnB, QStringLiteral("name")).toStdString(), "\"Alpha\"");
    EXPECT_EQ(PeerProcess::field(aOnB, QStringLiteral("platform")).toStdString(), "PLATFORM_LINUX");
    EXPECT_EQ(PeerProcess::field(aOnB, QStringLiteral("status")).toStdString(), "CONNECTION_STATUS_CONNECTED");

    // Noted before the command, so that an event printed ahead of the answer isn't missed while
    // older lines are skipped.
    qsizetype fromB = b.lineCount();
    const auto clip = a.command(QStringLiteral("clip %1 hello from Alpha, 你好").arg(b.peerId()));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->toStdString(), "ok clip");
    const auto received = b.waitLine(QStringLiteral("^event clipboardTextReceived"), 5s, &fromB);
    ASSERT_TRUE(received);
    EXPECT_EQ(PeerProcess::field(*received, QStringLiteral("from")), a.peerId());
    EXPECT_EQ(PeerProcess::field(*received, QStringLiteral("name")).toStdString(), "\"Alpha\"");
    EXPECT_EQ(PeerProcess::field(*received, QStringLiteral("text")).toStdString(), "\"hello from Alpha, 你好\"");

    qsizetype fromA = a.lineCount();
    ASSERT_EQ(b.command(QStringLiteral("rename Beta Renamed"))->toStdString(), "ok rename");
    EXPECT_TRUE(a.waitLine(QStringLiteral("^event deviceInfoChanged device=%1").arg(b.peerId()), 5s, &fromA));
    EXPECT_EQ(PeerProcess::field(deviceLine(a.devices(), b.peerId()), QStringLiteral("name")).toStdString(),
              "\"Beta Renamed\"");

    // SIGKILL leaves b no chance to say goodbye, so a has to notice the loss by itself.
    b.kill();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    QString status;
    // Asks for the list again about every half second. An empty status, when b isn't listed,
    // doesn't end the wait.
    while (std::chrono::steady_clock::now() < deadline) {
        status = PeerProcess::field(deviceLine(a.devices(), b.peerId()), QStringLiteral("status"));
        if (status == QLatin1String("CONNECTION_STATUS_DISCONNECTED"))
            break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(status.toStdString(), "CONNECTION_STATUS_DISCONNECTED");
    EXPECT_TRUE(a.quit());
}

TEST(PeerLinkE2E, PrintIdIsStableAcrossRuns)
{
    QTemporaryDir home;
    PeerProcess first;
    ASSERT_TRUE(first.start(home.path(), {QStringLiteral("--print-id")}));
    const QString id = first.peerId();
    // Waits for the first process to end, so the two don't use the home folder at the same time.
    first.quit();
    PeerProcess second;
    ASSERT_TRUE(second.start(home.path(), {QStringLiteral("--print-id")}));
    EXPECT_EQ(second.peerId(), id);
    EXPECT_EQ(id.size(), 32);
}

} // namespace
