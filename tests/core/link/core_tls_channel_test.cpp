// TlsChannel over a local socket pair: the bytes that cross, how the writer learns that its
// queue drained, and the end of a connection; with the socket read and written on this thread
// and on threads of its own, and with those threads stopped and started again mid-stream.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include "identity.h"
#include "pump_until.h"
#include "test_files.h"
#include "tls_channel.h"

using namespace pelu::core;
using pelu::test::pumpUntil;

namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new pelu::test::CoreAppEnvironment);

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 + (i >> 9));
    return bytes;
}

class TlsPair : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        QString error;
        identityA_ = loadOrCreateIdentity(dirA_.path(), &error);
        identityB_ = loadOrCreateIdentity(dirB_.path(), &error);
        ASSERT_TRUE(identityA_ && identityB_) << error.toStdString();
        auto contextA = TlsContext::create(*identityA_, &error);
        auto contextB = TlsContext::create(*identityB_, &error);
        ASSERT_TRUE(contextA && contextB) << error.toStdString();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Small kernel buffers, so that the writer's own queue fills soon.
        const int small = 64 * 1024;
        for (int fd : fds)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        a_ = TlsChannel::serve(fds[0], contextA, nullptr);
        b_ = TlsChannel::clientOn(fds[1], contextB, nullptr);
        for (TlsChannel* c : {a_, b_})
            QObject::connect(c, &TlsChannel::failed, c,
                             [this, c](const QString& reason) { (c == a_ ? failedA_ : failedB_) = reason; });
        ASSERT_TRUE(pumpUntil([&] { return a_->isEncrypted() && b_->isEncrypted(); }))
            << failedA_.toStdString() << " / " << failedB_.toStdString();
        if (GetParam()) {
            a_->startIoThreads();
            b_->startIoThreads();
        }
    }

    void TearDown() override
    {
        delete a_;
        delete b_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Everything the channel has now, appended to out.
    static void drain(TlsChannel* c, QByteArray& out)
    {
        char buffer[64 * 1024];
        qint64 n = 0;
        while ((n = c->read(buffer, sizeof(buffer))) > 0)
            out.append(buffer, n);
    }

    QTemporaryDir dirA_;
    QTemporaryDir dirB_;
    std::optional<Identity> identityA_;
    std::optional<Identity> identityB_;
    TlsChannel* a_ = nullptr;
    TlsChannel* b_ = nullptr;
    QString failedA_;
    QString failedB_;
};

TEST_P(TlsPair, BytesCrossBothWaysIntactAndCertificatesNameThePeers)
{
    EXPECT_EQ(peerIdOfCertificate(a_->peerCertificate()), identityB_->peerId);
    EXPECT_EQ(peerIdOfCertificate(b_->peerCertificate()), identityA_->peerId);
    const QByteArray toB = pattern(3 * 1024 * 1024 + 17, 'a');
    const QByteArray toA = pattern(100 * 1024, 'z');
    QByteArray atB;
    QByteArray atA;
    QObject::connect(b_, &TlsChannel::readyRead, b_, [&] { drain(b_, atB); });
    QObject::connect(a_, &TlsChannel::readyRead, a_, [&] { drain(a_, atA); });
    // In pieces of different sizes, as frames go out.
    for (qsizetype at = 0, step = 1; at < toB.size(); at += step, step = step * 7 % 300000 + 1)
        a_->write(toB.constData() + at, std::min(step, toB.size() - at));
    b_->write(toA.constData(), toA.size());
    ASSERT_TRUE(pumpUntil([&] { return atB.size() >= toB.size() && atA.size() >= toA.size(); }))
        << atB.size() << " " << atA.size() << " " << failedA_.toStdString() << failedB_.toStdString();
    EXPECT_TRUE(atB == toB);
    EXPECT_TRUE(atA == toA);
    EXPECT_EQ(a_->bytesToWrite(), 0);
}

TEST_P(TlsPair, ADrainInsideAWriteIsToldFromTheEventLoop)
{
    // The reader holds back, so the writer's queue stays full.
    b_->setReadEnabled(false);
    const QByteArray block = pattern(1024 * 1024, 'q');
    a_->write(block.constData(), block.size());
    ASSERT_GT(a_->bytesToWrite(), 0);
    int written = 0;
    QObject::connect(a_, &TlsChannel::bytesWritten, a_, [&] { ++written; });
    // With no turn of the event loop on the writer's side: the reader takes what the kernel
    // holds, the writer's next writes push the rest (or its sending thread does), until the
    // queue is empty.
    QByteArray atB;
    const char one = '!';
    QElapsedTimer deadline;
    deadline.start();
    while (a_->bytesToWrite() > 0 && deadline.elapsed() < 30000) {
        drain(b_, atB);
        a_->write(&one, 1);
    }
    ASSERT_EQ(a_->bytesToWrite(), 0);
    // Whoever waits for the queue to shrink (the sender of a transfer) is told.
    EXPECT_TRUE(pumpUntil([&] { return written > 0; }));
}

TEST_P(TlsPair, FinishSendsEverythingThenTheEnd)
{
    const QByteArray last = pattern(2 * 1024 * 1024, 'f');
    a_->write(last.constData(), last.size());
    QPointer<TlsChannel> finishing = a_;
    a_ = nullptr; // deletes itself
    finishing->finish(30000);
    QByteArray atB;
    QObject::connect(b_, &TlsChannel::readyRead, b_, [&] { drain(b_, atB); });
    ASSERT_TRUE(pumpUntil([&] { return !failedB_.isEmpty(); }));
    EXPECT_TRUE(atB == last) << atB.size();
    EXPECT_EQ(failedB_, QStringLiteral("the peer closed the connection"));
    // Once the peer closes too, the finished side is gone.
    delete b_;
    b_ = nullptr;
    EXPECT_TRUE(pumpUntil([&] {
        // The finished side deletes itself later; outside a running loop that waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return finishing.isNull();
    }));
}

TEST_P(TlsPair, ThreadsStoppedAndStartedMidStreamLoseNothing)
{
    const QByteArray toB = pattern(8 * 1024 * 1024 + 5, 'm');
    const QByteArray toA = pattern(2 * 1024 * 1024 + 3, 'n');
    QByteArray atB;
    QByteArray atA;
    QObject::connect(b_, &TlsChannel::readyRead, b_, [&] { drain(b_, atB); });
    QObject::connect(a_, &TlsChannel::readyRead, a_, [&] { drain(a_, atA); });
    auto toggle = [](TlsChannel* c) {
        if (c->hasIoThreads())
            c->stopIoThreads();
        else
            c->startIoThreads();
    };
    int piece = 0;
    for (qsizetype at = 0, step = 1; at < toB.size(); at += step, step = step * 7 % 300000 + 1, ++piece) {
        a_->write(toB.constData() + at, std::min(step, toB.size() - at));
        if (at < toA.size())
            b_->write(toA.constData() + at, std::min(step, toA.size() - at));
        // Bytes are under way in both directions, queued to send and received ahead of the reads.
        if (piece % 16 == 5)
            toggle(piece % 32 == 5 ? a_ : b_);
        if (piece % 8 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(pumpUntil([&] { return atB.size() >= toB.size() && atA.size() >= toA.size(); }))
        << atB.size() << " " << atA.size() << " " << failedA_.toStdString() << failedB_.toStdString();
    EXPECT_TRUE(atB == toB);
    EXPECT_TRUE(atA == toA);
    EXPECT_TRUE(failedA_.isEmpty() && failedB_.isEmpty()) << failedA_.toStdString() << failedB_.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Io, TlsPair, ::testing::Values(false, true),
                         [](const auto& c) { return c.param ? "OnThreadsOfItsOwn" : "OnTheChannelsThread"; });

} // namespace
