// The core's pieces, linked statically: the host channel, the identity and restarts of the
// core over the same folders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <link.h>
#include <malloc.h>

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <QTemporaryDir>

#include "core_log_file.h"
#include "host_channel.h"
#include "hosted_core.h"
#include "identity.h"

// LeakSanitizer asks this when the process ends (a build without it never calls it).
namespace {
// Set only in the child process of the last test, right before it exits, so the leak check stays
// on for the other tests.
std::atomic<bool> leakCheckOff{false};
} // namespace
extern "C" int __lsan_is_turned_off();
extern "C" int __lsan_is_turned_off()
{
    // A value other than 0 tells LeakSanitizer to skip its check.
    return leakCheckOff.load() ? 1 : 0;
}

using pelu::core::HostChannel;
using pelu::test::FakeHost;
using pelu::test::makeRequest;
using pelu::test::serialize;

namespace {

// A core over the given home folder, started and answering.
struct RunningCore : pelu::test::HostedCore {
    explicit RunningCore(const std::string& home, const std::string& name = "test-device")
        : HostedCore(pelu::test::initParams(home, name))
    {
    }

    std::optional<core2host::FFIResponse> call(core2host::FFIRequest request)
    {
        // Replaces whatever id the caller gave, which is why deviceId() can pass an empty one. The
        // ids run r1, r2 and so on, unique within this core's own host.
        request.set_requestid("r" + std::to_string(++counter));
        const std::string bytes = serialize(request);
        runtime.request(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return host.waitResponse(request.requestid());
    }

    std::string deviceId()
    {
        const auto answer = call(makeRequest("", [](auto& r) { r.mutable_getlocaldeviceinfo(); }));
        // No answer gives an empty string, so a test comparing two ids must first check that one
        // is real.
        return answer ? answer->getlocaldeviceinfo().deviceinfo().deviceid() : std::string();
    }

    int counter = 0;
};

TEST(CoreRestart, DeviceIdSurvivesARestartAndDiffersPerHome)
{
    QTemporaryDir home;
    QTemporaryDir otherHome;
    std::string first;
    {
        // The block ends the first core before the next one opens the same folder.
        RunningCore core(home.path().toStdString());
        first = core.deviceId();
    }
    ASSERT_EQ(first.size(), 32u);
    {
        // A different default name must not influence the id, which belongs to the folder.
        RunningCore core(home.path().toStdString(), "another-default");
        EXPECT_EQ(core.deviceId(), first);
    }
    RunningCore other(otherHome.path().toStdString());
    EXPECT_NE(other.deviceId(), first);
}

TEST(CoreRestart, RequestsAfterStopAreNotPostedToAHostThatMayBeGone)
{
    QTemporaryDir home;
    RunningCore core(home.path().toStdString());
    // Proves that the core did answer before the stop, so the silence afterwards means something.
    ASSERT_FALSE(core.deviceId().empty());
    core.runtime.stop();
    // Counted after stop(), so that an answer posted while stopping is not taken for one to the
    // late request.
    const size_t before = core.host.responses().size();
    const std::string bytes = serialize(makeRequest("late", [](auto& r) { r.mutable_getlocaldeviceinfo(); }));
    core.runtime.request(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(core.host.responses().size(), before);
}

// What the host's post throws comes back through no entry point and ends no core thread: the
// buffer counts as refused, the failure is logged and the core goes on answering.
TEST(CoreRestart, AHostPostThatThrowsIsLoggedAndTheCoreGoesOn)
{
    QTemporaryDir home;
    // Declared before the runtime and so destroyed after it: the core's threads never outlive the
    // host they post to. The runtime is used directly because a request has to go in before
    // initCore, which RunningCore leaves no room for.
    FakeHost host(&HostChannel::releaseFrame);
    host.throwOnPost = true;
    pelu::core::CoreRuntime runtime;
    ASSERT_TRUE(runtime.initializeHostApi(host.api()));
    auto request = [&](const std::string& id) {
        const std::string bytes = serialize(makeRequest(id, [](auto& r) { r.mutable_getlocaldeviceinfo(); }));
        runtime.request(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    };
    // Answered inside InitCore, on the caller's thread.
    request("early");
    const std::string params = serialize(pelu::test::initParams(home.path().toStdString()));
    // Starts with a text that is not empty, so the check for "" passes only if initCore really
    // returned that.
    std::string failure = "not started";
    EXPECT_NO_THROW(failure = runtime.initCore(reinterpret_cast<const uint8_t*>(params.data()),
                                               static_cast<uint32_t>(params.size())));
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(host.waitThrownAnswer("early"));
    // Answered on the core's thread.
    request("on-core-thread");
    ASSERT_TRUE(host.waitThrownAnswer("on-core-thread"));

    // Cleared only after both throwing posts have been seen; earlier, the second answer could have
    // been delivered normally.
    host.throwOnPost = false;
    request("after");
    const auto answer = host.waitResponse("after");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->metadata().errcode(), core2host::OK);
    // The answer whose post threw is lost for good, not sent again later.
    EXPECT_EQ(host.countAnswers("on-core-thread"), 0u);
    EXPECT_NE(pelu::test::readCoreLog(home.path()).find("threw: the host cannot take it"), std::string::npos);
}

TEST(HostChannel, FrameIsLittleEndianLengthThenBytes)
{
    const std::string payload(300, 'x');
    uint8_t* frame = HostChannel::allocateFrame(payload);
    ASSERT_NE(frame, nullptr);
    // 300 is 0x012c, so the low byte 0x2c comes first and 0x01 second: 44 + 1 * 256 = 300.
    EXPECT_EQ(frame[0], 0x2c);
    EXPECT_EQ(frame[1], 0x01);
    EXPECT_EQ(frame[2], 0);
    EXPECT_EQ(frame[3], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 4), 300), payload);
    HostChannel::releaseFrame(reinterpret_cast<intptr_t>(frame));

    // An empty payload still gets a real frame of four zero length bytes, which has to be released
    // like any other.
    uint8_t* empty = HostChannel::allocateFrame({});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0);
    HostChannel::releaseFrame(reinterpret_cast<intptr_t>(empty));
}

TEST(HostChannel, RefusedBuffersAreFreedByTheCore)
{
    FakeHost host(&HostChannel::releaseFrame);
    host.refuse = true;
    HostChannel channel;
    ASSERT_TRUE(channel.install(host.api()));
    // 4 MiB frames come from mmap: a leaked one stays in hblkhd.
    const std::string payload(4 << 20, 'p');
    // Read after the payload string exists, so its own 4 MiB are in both readings and cancel out.
    const size_t before = mallinfo2().hblkhd;
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE(channel.postBytes(FakeHost::kResponsePort, payload));
    const size_t after = mallinfo2().hblkhd;
    EXPECT_EQ(host.refusedCount.load(), 200);
    // If each refused frame leaked, 200 * 4 MiB = 800 MiB would remain; the 64 MiB of slack leaves
    // room for unrelated allocations.
    EXPECT_LT(after, before + (64u << 20));
}

TEST(HostChannel, NothingIsPostedWithoutHostDataOrAfterClose)
{
    FakeHost host(&HostChannel::releaseFrame);
    HostChannel channel;
    // Before install there is no host function to call, so the post has to fail instead of
    // crashing.
    EXPECT_FALSE(channel.postBytes(FakeHost::kEventPort, "x"));
    ASSERT_TRUE(channel.install(host.api()));
    EXPECT_TRUE(channel.postBytes(FakeHost::kEventPort, "x"));
    channel.close();
    EXPECT_FALSE(channel.postBytes(FakeHost::kEventPort, "x"));
    // Of the three posts only the one between install and close reached the host.
    EXPECT_EQ(host.events().size(), 1u);
}

TEST(Identity, PeerIdIsTheHashOfTheSubjectPublicKeyInfoAndIsKept)
{
    QTemporaryDir dir;
    QString error;
    const auto identity = pelu::core::loadOrCreateIdentity(dir.path(), &error);
    ASSERT_TRUE(identity) << error.toStdString();

    const QByteArray der = identity->certificateDer;
    // d2i_X509 moves the pointer it is given past what it read, so it gets this copy and not the
    // start of the array.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* cert = d2i_X509(nullptr, &p, der.size());
    ASSERT_NE(cert, nullptr);
    unsigned char* spki = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free
    // below.
    const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
    ASSERT_GT(n, 0);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(spki, n, digest);
    OPENSSL_free(spki);
    X509_free(cert);
    // Only the first 16 of the 32 digest bytes are used, which gives 32 hex digits.
    const QString expected = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(digest), 16).toHex());
    EXPECT_EQ(identity->peerId, expected);

    // The second call finds the file of the first and must read it, not make a new key.
    const auto again = pelu::core::loadOrCreateIdentity(dir.path(), &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->peerId, identity->peerId);
    // The mask keeps just the two read bits, so the file must be unreadable for the group and for
    // others.
    EXPECT_EQ(QFile(dir.filePath("pelucore-identity.pem")).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              0);
}

TEST(Identity, DamagedFileIsAnErrorNotANewIdentity)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("pelucore-identity.pem"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a pem");
    f.close();
    QString error;
    // Replacing the damaged file with a fresh key would silently change the peerId, so the call
    // has to fail and say why.
    EXPECT_FALSE(pelu::core::loadOrCreateIdentity(dir.path(), &error));
    EXPECT_FALSE(error.isEmpty());
}

// The core makes its TLS links with OpenSSL itself; Qt's TLS plugins (and the OpenSSL set-up
// they do on loading) stay out of a process that only runs the core. Run in a fresh process.
TEST(Identity, StartingTheCoreLoadsNoQtTlsPlugin)
{
    // This style starts the test program anew for the child instead of only forking, so nothing
    // that earlier tests loaded is in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 needs both a core that answered and a plugin
    // count of zero, so a failed start cannot pass as a clean result.
    EXPECT_EXIT(
        {
            QTemporaryDir home;
            bool started = false;
            {
                RunningCore core(home.path().toStdString());
                started = core.failure.empty() && !core.deviceId().empty();
            }
            int tlsPlugins = 0;
            dl_iterate_phdr(
                [](dl_phdr_info* info, size_t, void* data) {
                    // Called for each object loaded in the process. The lambda captures nothing,
                    // as a C callback requires, so the counter comes in through data.
                    if (info->dlpi_name && std::strstr(info->dlpi_name, "/plugins/tls/"))
                        ++*static_cast<int*>(data);
                    // Any other value would end the walk at this object.
                    return 0;
                },
                &tlsPlugins);
            // Qt keeps a few bytes to the end of a process that only ran the core.
            leakCheckOff.store(true);
            std::exit(started && tlsPlugins == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
