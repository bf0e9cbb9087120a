/*
 * Checks the typed operations of FFICaller together with the log lines they write. The first two
 * parts call the static summary builders directly with filled messages and compare the text. The
 * rest sends operations through a started fake core, whose responder decides the answer, and then
 * looks at the returned payload and error, the request the fake recorded and the lines in the
 * application log. Those lines are found by request id, so tests can share one log.
 */
#include "bridge/core_ffi.h"
#include "bridge/ffi_caller.h"
#include "bridge_test_support.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

namespace pelu {
namespace {

using test::FakeCore;
using test::Started;

// ---- request summaries ----

core2host_entity::WaitSendItem item(core2host_entity::WaitSendItemType type)
{
    core2host_entity::WaitSendItem i;
    i.set_itemtype(type);
    return i;
}

struct RequestSummaryCase {
    const char* name;
    // Selects the summary to build. It is given apart from the payload, so a row can make the two
    // disagree.
    QString operation;
    // Receives an envelope that already has its request id and sets the payload.
    std::function<void(core2host::FFIRequest&)> fill;
    QString summary;
};

class RequestSummaryTest : public ::testing::TestWithParam<RequestSummaryCase> {};

// Calls the builder directly, without sending anything, so a row needs nothing but the message
// itself.
TEST_P(RequestSummaryTest, Summarises)
{
    const RequestSummaryCase& c = GetParam();
    core2host::FFIRequest envelope;
    envelope.set_requestid("id-1");
    c.fill(envelope);
    EXPECT_EQ(FFICaller::_buildRequestSummary(envelope, c.operation), c.summary);
}

// Operations with a summary of their own list fields after the request id. The last two rows show
// the fallback to the id alone: once the operation is SendFile but another payload is set, and
// once the operation has no summary of its own.
INSTANTIATE_TEST_SUITE_P(
    Operations, RequestSummaryTest,
    ::testing::Values(RequestSummaryCase{"SendFileCountsByType", "SendFile",
                                         [](core2host::FFIRequest& e) {
                                             // Of the six items three are media, two are files and
                                             // one is a directory. The types are mixed in order,
                                             // so the counts have to be kept by type over the
                                             // whole list.
                                             auto* r = e.mutable_sendfile();
                                             r->set_destdeviceid("dev-9");
                                             r->set_protocolversion(3);
                                             using namespace core2host_entity;
                                             for (auto type : {WAIT_SEND_ITEM_TYPE_FILE, WAIT_SEND_ITEM_TYPE_MEDIA,
                                                               WAIT_SEND_ITEM_TYPE_DIRECTORY, WAIT_SEND_ITEM_TYPE_MEDIA,
                                                               WAIT_SEND_ITEM_TYPE_FILE, WAIT_SEND_ITEM_TYPE_MEDIA}) {
                                                 *r->add_waitsenditems() = item(type);
                                             }
                                         },
                                         "requestId=id-1, destDeviceId=dev-9, protocol=3, items=6, media=3, "
                                         "files=2, dirs=1"},
                      RequestSummaryCase{"SendFileUnknownTypeCountsOnlyInItems", "SendFile",
                                         [](core2host::FFIRequest& e) {
                                             *e.mutable_sendfile()->add_waitsenditems() =
                                                 item(core2host_entity::WAIT_SEND_ITEM_TYPE_UNKNOWN);
                                         },
                                         "requestId=id-1, destDeviceId=, protocol=0, items=1, media=0, files=0, "
                                         "dirs=0"},
                      RequestSummaryCase{"ConnectPeerByLan", "ConnectPeerByLan",
                                         [](core2host::FFIRequest& e) {
                                             auto* r = e.mutable_connectpeerbylan();
                                             r->set_remotepeerid("peer");
                                             r->set_host("box.local");
                                             // The addresses are expected in the order they were
                                             // added, separated by a comma and a blank within the
                                             // brackets.
                                             r->add_iplist("127.0.0.2");
                                             r->add_iplist("127.0.0.3");
                                             r->set_port(4040);
                                         },
                                         "requestId=id-1, remotePeerId=peer, host=box.local, "
                                         "ips=[127.0.0.2, 127.0.0.3], port=4040"},
                      RequestSummaryCase{"BindTransferPreview", "BindTransferPreview",
                                         [](core2host::FFIRequest& e) {
                                             auto* r = e.mutable_bindtransferpreview();
                                             // This is 2^53 + 1, the first whole number a double
                                             // cannot hold. If the id passed through a
                                             // floating-point value, the summary would end in 992
                                             // instead of 993.
                                             r->set_transferid(9007199254740993ULL);
                                             r->set_fileid(5);
                                         },
                                         "requestId=id-1, transferId=9007199254740993, fileId=5, hasPath=false"},
                      RequestSummaryCase{"PageTransferItems", "PageTransferItems",
                                         [](core2host::FFIRequest& e) {
                                             auto* r = e.mutable_pagetransferitems();
                                             r->set_transferid(42);
                                             r->set_offset(50);
                                             r->set_pagesize(50);
                                         },
                                         "requestId=id-1, transferId=42, offset=50, pageSize=50"},
                      RequestSummaryCase{"NamedPayloadMissing", "SendFile",
                                         [](core2host::FFIRequest& e) { e.mutable_getlocaldeviceinfo(); },
                                         "requestId=id-1"},
                      RequestSummaryCase{"OtherOperation", "DeleteDevice",
                                         [](core2host::FFIRequest& e) { e.mutable_deletedevice()->set_deviceid("d"); },
                                         "requestId=id-1"}),
    pelu::test::CaseName());

// ---- response summaries ----

struct ResponseSummaryCase {
    const char* name;
    QString operation;
    std::function<void(core2host::FFIResponse&)> fill;
    // Starts with a comma when there is something to say, because it is placed right after the
    // duration in the response line, as in "(12ms, transferId=42)". With nothing to add it is
    // empty and the bracket closes after the duration.
    QString summary;
};

class ResponseSummaryTest : public ::testing::TestWithParam<ResponseSummaryCase> {};

// The response gets an id although no expected summary contains it: the response line prints the
// id before the summary.
TEST_P(ResponseSummaryTest, Summarises)
{
    const ResponseSummaryCase& c = GetParam();
    core2host::FFIResponse response;
    response.set_requestid("id-1");
    c.fill(response);
    EXPECT_EQ(FFICaller::_buildResponseSummary(response, c.operation), c.summary);
}

// Appends one file node with the given preview path. The first call on a record also creates its
// item context, which is otherwise absent.
void addFileNode(core2host_entity::ReceiveRecord* record, const std::string& previewPath)
{
    auto* node = record->mutable_transferitemcontext()->add_transferitemnodelist();
    node->set_transferitemnodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
    node->mutable_filenode()->set_previewpath(previewPath);
}

// Appends a single media node that holds one resource per path, so a list of two paths still adds
// just one item to the record.
void addMediaNode(core2host_entity::ReceiveRecord* record, std::initializer_list<std::string> previewPaths)
{
    auto* node = record->mutable_transferitemcontext()->add_transferitemnodelist();
    node->set_transferitemnodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_MEDIA);
    for (const auto& path : previewPaths) {
        // Each resource wraps its own file node, so the preview paths sit one level deeper than in
        // a plain file node.
        node->mutable_mediabundle()->add_resources()->mutable_filenode()->set_previewpath(path);
    }
}

// Rows with a payload check the fields and their order. The last two expect no text at all, once
// because the payload is missing and once because the operation has no summary of its own.
INSTANTIATE_TEST_SUITE_P(
    Operations, ResponseSummaryTest,
    ::testing::Values(
        ResponseSummaryCase{"SendFile", "SendFile",
                            [](core2host::FFIResponse& r) { r.mutable_sendfile()->set_transferid(42); },
                            ", transferId=42"},
        ResponseSummaryCase{"ReceiveRecordWithoutContext", "GetReceiveRecord",
                            [](core2host::FFIResponse& r) {
                                // The item context is left unset, and both counts must then come
                                // out as 0.
                                auto* record = r.mutable_getreceiverecord()->mutable_receiverecord();
                                record->set_transferid(7);
                                record->set_status(core2host_entity::TRANSFER_STATUS_PENDING);
                            },
                            ", transferId=7, status=TRANSFER_STATUS_PENDING, itemCount=0, "
                            "previewNodeCount=0"},
        ResponseSummaryCase{
            "ReceiveRecordCountsPreviewNodes", "GetReceiveRecord",
            [](core2host::FFIResponse& r) {
                // Five nodes are added: two files, two media bundles and a folder, hence
                // itemCount=5, with the resources inside the bundles not counted. Two nodes count
                // as having a preview, the file with /p/a.jpg and the bundle with /p/b.jpg. The
                // latter has its path on the second resource, so looking at the first one would
                // not be enough.
                auto* record = r.mutable_getreceiverecord()->mutable_receiverecord();
                record->set_transferid(8);
                record->set_status(core2host_entity::TRANSFER_STATUS_COMPLETED);
                addFileNode(record, "/p/a.jpg");
                addFileNode(record, "");
                addMediaNode(record, {"", "/p/b.jpg"});
                addMediaNode(record, {"", ""});
                // A folder node has no preview.
                record->mutable_transferitemcontext()->add_transferitemnodelist()->mutable_dirnode()->set_dirname("d");
            },
            ", transferId=8, status=TRANSFER_STATUS_COMPLETED, itemCount=5, "
            "previewNodeCount=2"},
        ResponseSummaryCase{"PagePullReceiveRecords", "PagePullReceiveRecords",
                            [](core2host::FFIResponse& r) {
                                // The two records stay empty, since the summary gives just their
                                // number and the flag for further pages.
                                auto* page = r.mutable_pagepullreceiverecords();
                                page->add_receiverecords();
                                page->add_receiverecords();
                                page->set_hasmore(true);
                            },
                            ", count=2, hasMore=true"},
        ResponseSummaryCase{"PayloadMissing", "SendFile", [](core2host::FFIResponse&) {}, ""},
        ResponseSummaryCase{"OtherOperation", "GetSendRecord",
                            [](core2host::FFIResponse& r) { r.mutable_getsendrecord(); }, ""}),
    pelu::test::CaseName());

// ---- operations against a fake core ----

auto* const environment = ::testing::AddGlobalTestEnvironment(new test::LogEnvironment);

// Gives each test a fake core of its own, already started, so that recorded requests and the
// responder do not carry over from one test to the next.
class FFICallerTest : public ::testing::Test {
protected:
    // The fake has to be installed before initCore, which hands it the port its answers are posted
    // to. An assertion that fails in SetUp makes googletest skip the test body, so no test runs on
    // a core that did not start.
    void SetUp() override
    {
        core = std::make_shared<FakeCore>();
        CoreFfi::resetForTesting(core);
        ASSERT_FALSE(test::run(CoreFfi::initCore(core2host::InitCoreParams())).has_value());
    }
    // Runs before the members are destroyed, so the fake still exists while leftover work is
    // carried out.
    void TearDown() override { test::pumpQueuedAndDeferred(); }

    // The same object that CoreFfi was given, which lets a test set the responder before a call
    // and read the recorded requests after it.
    std::shared_ptr<FakeCore> core;
};

// Follows one successful call from end to end: the answer the caller receives, the envelope the
// core was sent, and the two log lines in between.
TEST_F(FFICallerTest, SendFileWrapsTheRequestAndLogsRequestAndResponse)
{
    core->responder = [](const core2host::FFIRequest& request) {
        core2host::FFIResponse response;
        // The answer must repeat the id of the request. Without it the call would find no match
        // and run into its timeout.
        response.set_requestid(request.requestid());
        response.mutable_metadata();
        response.mutable_sendfile()->set_transferid(42);
        return std::optional(response);
    };
    core2host::Request_SendFile request;
    request.set_destdeviceid("dev-1");
    *request.add_waitsenditems() = item(core2host_entity::WAIT_SEND_ITEM_TYPE_FILE);

    auto [payload, error] = test::run(FFICallerFactory::instance().caller().sendFile(request));
    // Both checks are fatal because the payload is dereferenced right after them.
    ASSERT_TRUE(error.isOk()) << error.toString().toStdString();
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->transferid(), 42u);

    ASSERT_EQ(core->requests.size(), 1u);
    const core2host::FFIRequest& sent = core->requests[0];
    // The test passed in just the inner request. The envelope around it, with the matching payload
    // case, metadata and an id, was added by the caller.
    EXPECT_EQ(sent.request_case(), core2host::FFIRequest::kSendFile);
    EXPECT_TRUE(sent.has_metadata());
    EXPECT_EQ(sent.sendfile().destdeviceid(), "dev-1");
    // QUuid also accepts the form in braces, so parsing alone does not settle the format. The
    // length of 36 does, as braces would make it 38.
    const QUuid id(QString::fromStdString(sent.requestid()));
    EXPECT_EQ(id.version(), QUuid::Random);
    EXPECT_EQ(sent.requestid().size(), 36u);

    const QString requestId = QString::fromStdString(sent.requestid());
    // The id is new for each call, so this finds the lines of this call even though the log covers
    // the whole program. The request line comes first, then the response line.
    const QStringList lines = test::appLogLinesWith(requestId);
    ASSERT_EQ(lines.size(), 2);
    // Only the end is compared, since the line starts with parts that change, such as the time.
    // The protocol reads 0 because the request left it unset.
    EXPECT_TRUE(lines[0].endsWith("INFO | [FFI] \u27A1\uFE0F Request [SendFile] requestId=" + requestId +
                                  ", destDeviceId=dev-1, protocol=0, items=1, media=0, files=1, dirs=0"))
        << lines[0].toStdString();
    // A pattern is needed for the duration. The id can go in unescaped, as it consists of
    // hexadecimal digits and hyphens, which stand for themselves here.
    const QRegularExpression success("INFO \\| \\[FFI\\] \u2B05\uFE0F Response \\[SendFile\\] requestId=" + requestId +
                                     " success \\(\\d+ms, transferId=42\\)$");
    EXPECT_TRUE(success.match(lines[1]).hasMatch()) << lines[1].toStdString();
}

struct FailedCallCase {
    const char* name;
    // Gives a response in every case, unlike the fake's responder, which may also decline to
    // answer. The test wraps it to fit.
    std::function<core2host::FFIResponse(const core2host::FFIRequest&)> answer;
    AppErrorCode code;
    QString message;
};

// FFICallerTest already derives from ::testing::Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base.
class FailedCallTest : public FFICallerTest, public ::testing::WithParamInterface<FailedCallCase> {};

TEST_P(FailedCallTest, GivesTheErrorAndLogsOneErrorLine)
{
    const FailedCallCase& c = GetParam();
    // Capturing by reference is enough, since googletest keeps the parameter for as long as the
    // test runs.
    core->responder = [&c](const core2host::FFIRequest& request) { return std::optional(c.answer(request)); };
    core2host::Request_DeleteDevice request;
    request.set_deviceid("d");
    auto [payload, error] = test::run(FFICaller::instance().deleteDevice(request));
    EXPECT_FALSE(payload.has_value());
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);

    // at() throws if no request was recorded, which fails the test instead of reading past the end
    // of the vector.
    const QString requestId = QString::fromStdString(core->requests.at(0).requestid());
    const QStringList lines = test::appLogLinesWith(requestId);
    // One request line and one error line; a success line in addition would make it three.
    ASSERT_EQ(lines.size(), 2);
    // The message is escaped so that it is matched literally inside the pattern, whatever
    // characters a new row brings.
    const QRegularExpression failure("ERROR \\| \\[FFI\\] \u2B05\uFE0F Response \\[DeleteDevice\\] requestId=" +
                                     requestId + " error=" + QRegularExpression::escape(c.message) + " \\(\\d+ms\\)$");
    EXPECT_TRUE(failure.match(lines[1]).hasMatch()) << lines[1].toStdString();
}

// Builds an answer with nothing but the matching id. Lacking metadata counts as success, so such
// an answer passes the error code check and is then judged by its payload.
core2host::FFIResponse bare(const core2host::FFIRequest& request)
{
    core2host::FFIResponse response;
    response.set_requestid(request.requestid());
    return response;
}

// The first two rows get past the code check and fail on the payload, with the same message
// whether it is absent or belongs to another operation. The third fails on the code, and its info
// text appears trimmed: " no such device " becomes "no such device".
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedCallTest,
    ::testing::Values(FailedCallCase{"NoPayloadAtAll", bare, AppErrorCode::FFI_CALL_ERROR,
                                     "FFI error: missing response payload"},
                      FailedCallCase{"PayloadOfAnotherOperation",
                                     [](const core2host::FFIRequest& request) {
                                         auto response = bare(request);
                                         // Sets a payload, though not the one DeleteDevice asks
                                         // for, so checking that there is some payload would not
                                         // be enough.
                                         response.mutable_updatedeviceinfo();
                                         return response;
                                     },
                                     AppErrorCode::FFI_CALL_ERROR, "FFI error: missing response payload"},
                      FailedCallCase{"ParamError",
                                     [](const core2host::FFIRequest& request) {
                                         auto response = bare(request);
                                         response.mutable_metadata()->set_errcode(core2host::PARAM_ERROR);
                                         response.mutable_metadata()->set_errinfo(" no such device ");
                                         return response;
                                     },
                                     AppErrorCode::FFI_CALL_REQUEST_INVALID, "FFI error: PARAM_ERROR, no such device"}),
    pelu::test::CaseName());

// An answer without any fields of its own still has to count as a payload.
TEST_F(FFICallerTest, EmptyResponsePayloadIsASuccess)
{
    core->responder = [](const core2host::FFIRequest& request) {
        auto response = bare(request);
        response.mutable_metadata()->set_errcode(core2host::OK);
        // Calling the mutable accessor selects this payload even though no field is set, and that
        // choice survives serialisation. Leaving the line out would turn the answer into the
        // missing payload case above.
        response.mutable_deletedevice();
        return std::optional(response);
    };
    auto [payload, error] = test::run(FFICaller::instance().deleteDevice({}));
    EXPECT_TRUE(error.isOk());
    EXPECT_TRUE(payload.has_value());
}

// No responder is set, so the fake records the request and stays silent. The test really waits for
// the limit and takes about six seconds.
TEST_F(FFICallerTest, ResumeSendFileGivesUpAfterSixSeconds)
{
    core2host::Request_ResumeSendFile request;
    request.set_transferid(5);
    QElapsedTimer clock;
    clock.start();
    // The bound of 10 seconds has to lie above the limit of the operation. With the default of 5
    // seconds run() would throw before the timeout could be reported.
    auto [payload, error] = test::run(FFICaller::instance().resumeSendFile(request), 10000);
    const qint64 elapsed = clock.elapsed();
    EXPECT_FALSE(payload.has_value());
    EXPECT_EQ(error.code, AppErrorCode::FFI_CALL_REQUEST_TIMEOUT);
    const QString requestId = QString::fromStdString(core->requests.at(0).requestid());
    EXPECT_EQ(error.message, "Request timed out: " + requestId);
    // The lower bound shows that the call did not give up early, and the upper one leaves two
    // seconds for a slow machine.
    EXPECT_GE(elapsed, 6000);
    EXPECT_LT(elapsed, 8000);
    // The id occurs twice, once as a field and once within the message. The text searched for
    // stops before the duration, which varies.
    EXPECT_EQ(test::appLogLinesWith("ERROR | [FFI] \u2B05\uFE0F Response [ResumeSendFile] requestId=" + requestId +
                                    " error=Request timed out: " + requestId)
                  .size(),
              1);
}

// Two calls of the same operation are open at once, so the request id is all that tells their
// answers apart.
TEST_F(FFICallerTest, ConcurrentOperationsGetTheirOwnIdsAndAnswers)
{
    // Each task runs up to its first suspension while it is constructed. Both requests have
    // therefore reached the fake before the event loop has been spun.
    Started<Result<core2host::Response_GetLocalDeviceInfo>> first(FFICaller::instance().getLocalDeviceInfo({}));
    Started<Result<core2host::Response_GetLocalDeviceInfo>> second(FFICaller::instance().getLocalDeviceInfo({}));
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(core->requests.size(), 2u);
    EXPECT_NE(core->requests[0].requestid(), core->requests[1].requestid());
    // Answered in the other order.
    core->postResponse(test::answerTo(core->requests[1].requestid()));
    // Without a responder the test posts the answers itself. They are delivered when wait() spins
    // the event loop, and each call has to pick its own by id and not by order of arrival.
    core->postResponse(test::answerTo(core->requests[0].requestid()));
    EXPECT_TRUE(first.wait().second.isOk());
    EXPECT_TRUE(second.wait().second.isOk());
}

} // namespace
} // namespace pelu
