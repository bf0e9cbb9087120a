// The four entry points of libpelucore, loaded as the application loads it, with no
// QCoreApplication in the process.
#include <gtest/gtest.h>

#include <thread>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "case_name.h"
#include "core_log_file.h"
#include "fake_host.h"

using namespace std::chrono_literals;
using pelu::test::FakeHost;
using pelu::test::makeRequest;
using pelu::test::serialize;

using pelu::test::readCoreLog;

namespace {

// Both are made once by CoreEnvironment and never deleted here, so they outlast every test and
// stay valid for core threads that still post. All tests share this one host and one core, so each
// request needs an id no other test uses, or countAnswers would mix them up.
FakeHost* gHost = nullptr;
QTemporaryDir* gHome = nullptr;
const char kEarlyId[] = "early-request";

void send(const core2host::FFIRequest& request)
{
    // The bytes live only until this function returns, so the entry point must be done with them,
    // or have its own copy, by then.
    const std::string bytes = serialize(request);
    FFIRequest(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

// Takes bytes that need not be a valid envelope, which send() cannot produce.
void sendRaw(const std::string& bytes)
{
    FFIRequest(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

core2host::FFIRequest localInfoRequest(const std::string& id)
{
    // Calling the mutable getter is enough to select the operation in the oneof, even though its
    // payload stays empty.
    return makeRequest(id, [](auto& r) { r.mutable_getlocaldeviceinfo(); });
}

std::string homePath()
{
    return gHome->path().toStdString();
}

class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        gHome = new QTemporaryDir();
        gHost = new FakeHost(&FreePortMemory);
        // The host data has to be in place before anything else, as answers can only be posted
        // through it. This call returns 1 for success, while InitCore below returns 0 for success
        // and otherwise the address of a buffer with the reason.
        ASSERT_EQ(InitializeHostApi(gHost->api()), 1);
        // Sent before the core is started: answered once the response port is known.
        send(localInfoRequest(kEarlyId));
        const std::string params = serialize(pelu::test::initParams(homePath()));
        ASSERT_EQ(InitCore(reinterpret_cast<const uint8_t*>(params.data()), static_cast<uint32_t>(params.size())), 0);
    }
};

// The variable only serves to run the registration during static initialisation. GoogleTest owns
// the environment and calls its SetUp before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

TEST(CoreApi, RequestBeforeInitCoreIsAnsweredWithSystemError)
{
    const auto answer = gHost->waitResponse(kEarlyId);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->metadata().errcode(), core2host::SYSTEM_ERROR);
    EXPECT_NE(answer->metadata().errinfo().find("before InitCore"), std::string::npos);
    // The start that followed must not answer the early request a second time.
    EXPECT_EQ(gHost->countAnswers(kEarlyId), 1u);
}

TEST(CoreApi, LocalDeviceInfoComesFromTheCoreState)
{
    send(localInfoRequest("info-1"));
    const auto answer = gHost->waitResponse("info-1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->metadata().errcode(), core2host::OK);
    // The answer travels at tag 101.
    ASSERT_TRUE(answer->has_getlocaldeviceinfo());
    const auto& info = answer->getlocaldeviceinfo().deviceinfo();
    EXPECT_EQ(info.devicename(), "test-device");
    EXPECT_EQ(info.deviceplatform(), core2host_entity::PLATFORM_LINUX);
    EXPECT_FALSE(info.appversion().empty());
    // 32 lowercase hex digits, that is 16 bytes.
    ASSERT_EQ(info.deviceid().size(), 32u);
    EXPECT_EQ(info.deviceid().find_first_not_of("0123456789abcdef"), std::string::npos);

    send(localInfoRequest("info-2"));
    const auto again = gHost->waitResponse("info-2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getlocaldeviceinfo().deviceinfo().deviceid(), info.deviceid());
}

TEST(CoreApi, EveryOperationIsAnsweredExactlyOnceWithItsId)
{
    // Each member of the request oneof, set with an empty payload, through reflection.
    const auto* descriptor = core2host::FFIRequest::descriptor();
    // Walking the descriptor picks up an operation added to the oneof without a change here; only
    // the expected count below has to follow.
    const auto* oneof = descriptor->FindOneofByName("request");
    ASSERT_NE(oneof, nullptr);
    std::vector<std::string> ids;
    for (int i = 0; i < oneof->field_count(); ++i) {
        core2host::FFIRequest request;
        request.set_requestid("op-" + std::string(oneof->field(i)->name()));
        request.mutable_metadata();
        // MutableMessage works on message fields only, so a scalar member in the oneof would abort
        // the test here.
        request.GetReflection()->MutableMessage(&request, oneof->field(i));
        ids.push_back(request.requestid());
        send(request);
    }
    EXPECT_EQ(ids.size(), 29u);
    for (const auto& id : ids)
        ASSERT_TRUE(gHost->waitResponse(id)) << id;
    // A late duplicate would show up here.
    send(localInfoRequest("op-fence"));
    ASSERT_TRUE(gHost->waitResponse("op-fence"));
    for (const auto& id : ids) {
        EXPECT_EQ(gHost->countAnswers(id), 1u) << id;
        // Already received above, so this only fetches the recorded answer again.
        const auto answer = gHost->waitResponse(id);
        if (id == "op-getLocalAppSetting") {
            EXPECT_EQ(answer->metadata().errcode(), core2host::PARAM_ERROR);
            EXPECT_EQ(answer->response_case(), core2host::FFIResponse::RESPONSE_NOT_SET);
        }
    }
}

TEST(CoreApi, ManyRequestsFromSeveralThreadsAreEachAnsweredOnce)
{
    // 4 threads with 150 requests each make 600 ids, from load-0-0 to load-3-149.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                send(localInfoRequest("load-" + std::to_string(t) + "-" + std::to_string(i)));
        });
    for (auto& th : threads)
        th.join();
    // Sent after the joins, so it is behind all 600 requests. The counts below do not wait, so
    // they rely on the fence being answered last.
    send(localInfoRequest("load-fence"));
    ASSERT_TRUE(gHost->waitResponse("load-fence"));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            const std::string id = "load-" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(gHost->countAnswers(id), 1u) << id;
        }
}

TEST(CoreApi, EnvelopeWithoutOperationIsAParamError)
{
    core2host::FFIRequest request;
    request.set_requestid("no-member");
    // The envelope parses and has an id, so unlike an unparsable one it can be answered; only the
    // operation is absent.
    request.mutable_metadata();
    send(request);
    const auto answer = gHost->waitResponse("no-member");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->metadata().errcode(), core2host::PARAM_ERROR);
}

TEST(CoreApi, UnparsableEnvelopesAreDroppedAndTheCoreGoesOn)
{
    // The total is compared, not one id, so no answer of an earlier test may still be on its way
    // at this point.
    const size_t before = gHost->responses().size();
    sendRaw(std::string("\xff\xff\xff\xff\x0f", 5));
    // The second byte, 0x50, announces 80 bytes, but only the 7 of "garbage" follow. The count of
    // 9 is the 2 leading bytes plus those 7.
    sendRaw(std::string("\x0a\x50garbage", 9)); // a length past the end
    sendRaw(std::string());                     // parses, but carries no id
    FFIRequest(nullptr, 0);
    send(localInfoRequest("after-garbage"));
    ASSERT_TRUE(gHost->waitResponse("after-garbage"));
    // Just the valid request adds a response; the four calls before it add none.
    EXPECT_EQ(gHost->responses().size(), before + 1);
    EXPECT_NE(readCoreLog(gHome->path()).find("does not parse"), std::string::npos);
}

TEST(CoreApi, RefusedPostsDoNotStopLaterAnswers)
{
    gHost->refuse = true;
    send(localInfoRequest("refused"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The refusal happens some time after send() returns. Clearing the flag without this wait
    // could let the answer through and the test would prove nothing.
    while (gHost->refusedCount == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // The host is shared, so the flag must be cleared before any check that can end the test.
    gHost->refuse = false;
    EXPECT_GE(gHost->refusedCount.load(), 1);
    send(localInfoRequest("accepted"));
    ASSERT_TRUE(gHost->waitResponse("accepted"));
    // A refused answer is dropped, not kept and posted again once the host accepts.
    EXPECT_EQ(gHost->countAnswers("refused"), 0u);
}

// The name also becomes part of the request id, so it must differ between cases. Each spoil
// function changes one field of otherwise valid data, so a refusal can be traced to that field.
struct BadHostApi {
    const char* name;
    void (*spoil)(PeluHostApi&);
};

class CoreApiHostData : public ::testing::TestWithParam<BadHostApi> {};

TEST_P(CoreApiHostData, UnusableHostDataIsRefusedAndTheOldOneStays)
{
    // A copy is spoiled, as the shared host's own data must stay usable for the other tests.
    PeluHostApi api = *gHost->api();
    GetParam().spoil(api);
    EXPECT_EQ(InitializeHostApi(&api), 0);
    const std::string id = std::string("host-data-") + GetParam().name;
    // The answer still arrives through the data installed by CoreEnvironment, which shows that the
    // refused call replaced nothing.
    send(localInfoRequest(id));
    EXPECT_TRUE(gHost->waitResponse(id));
}

INSTANTIATE_TEST_SUITE_P(, CoreApiHostData,
                         ::testing::Values(BadHostApi{"version", [](PeluHostApi& a) { a.version = 99; }},
                                           BadHostApi{"size", [](PeluHostApi& a) { a.size = 4; }},
                                           BadHostApi{"post", [](PeluHostApi& a) { a.post = nullptr; }}),
                         pelu::test::CaseName());

TEST(CoreApi, NullHostDataIsRefused)
{
    EXPECT_EQ(InitializeHostApi(nullptr), 0);
}

TEST(CoreApi, SecondInitCoreIsIgnoredWithALogLine)
{
    // Both the folder and the name differ from the first start, so either one taking effect would
    // be seen below.
    const std::string params = serialize(pelu::test::initParams(homePath() + "/other", "other-name"));
    // The first start's outcome is answered again.
    EXPECT_EQ(InitCore(reinterpret_cast<const uint8_t*>(params.data()), static_cast<uint32_t>(params.size())), 0);
    send(localInfoRequest("after-second-init"));
    const auto answer = gHost->waitResponse("after-second-init");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getlocaldeviceinfo().deviceinfo().devicename(), "test-device");
    EXPECT_NE(readCoreLog(gHome->path()).find("InitCore called again; ignored"), std::string::npos);
    EXPECT_FALSE(QDir(gHome->path() + "/other").exists());
}

TEST(CoreApi, FoldersLogAndDatabaseAreInPlace)
{
    send(localInfoRequest("files"));
    ASSERT_TRUE(gHost->waitResponse("files"));
    EXPECT_NE(readCoreLog(gHome->path()).find("started"), std::string::npos);

    const std::string db = homePath() + "/db/pelucore.db";
    sqlite3* handle = nullptr;
    // Read-only without the create flag: a missing database is an error here instead of a new
    // empty file.
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(st);
    sqlite3_close(handle);
}

} // namespace
