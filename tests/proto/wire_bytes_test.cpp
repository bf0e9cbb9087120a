// Pins the serialised bytes of the core protocol: tags, wire types, presence and the
// layout of maps and packed fields, written out by hand.

#include "core2host/entity/device.pb.h"
#include "core2host/entity/others.pb.h"
#include "core2host/entity/record.pb.h"
#include "core2host/entity/transfer_model.pb.h"
#include "core2host/event.pb.h"
#include "core2host/ffi.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace pelu {
namespace {

namespace e = core2host_entity;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Reads whitespace-separated hex tokens into raw bytes, so the spacing of a pinned string does not
// matter. A token that does not start with a number makes std::stoi throw, which fails the test.
std::string fromHex(const std::string& hex)
{
    std::istringstream in(hex);
    std::string out;
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
    return out;
}

// Gives upper-case pairs with single spaces between them, so a failed comparison shows readable
// bytes. The loop variable is unsigned because a negative char would index before the digits
// table.
std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// One message and its exact encoding. The name becomes part of the gtest name, so it must be
// unique and hold only letters and digits. build makes a fresh message on each call, so the two
// parameterised tests share no message.
struct WireCase {
    const char* name;
    std::function<std::unique_ptr<Message>()> build;
    const char* hex;
};

// A tag in the hex is (field number << 3) | wire type, written as a varint with the low seven bits
// first. Field 100 with a length-delimited payload is 802, which gives A2 06. Each map case holds
// a single entry, because protobuf does not promise an order for several.
const WireCase kCases[] = {
    {"GetLocalDeviceInfoRequestAtTag100",
     [] {
         auto m = std::make_unique<core2host::FFIRequest>();
         m->set_requestid("r1");
         // Calling the mutable accessor alone marks a submessage as present, which is why 12 00
         // and A2 06 00 appear with no content.
         m->mutable_metadata();
         m->mutable_getlocaldeviceinfo();
         return m;
     },
     // requestId (1), empty metadata (2), empty payload at 100.
     "0A 02 72 31 12 00 A2 06 00"},
    {"GetLocalDeviceInfoAnswerAtTag101",
     [] {
         auto m = std::make_unique<core2host::FFIResponse>();
         m->set_requestid("r1");
         // Lengths nest: the payload at 101 is 5 bytes, holding deviceInfo of 3 bytes, holding the
         // one-character id 64.
         m->mutable_getlocaldeviceinfo()->mutable_deviceinfo()->set_deviceid("d");
         return m;
     },
     "0A 02 72 31 AA 06 05 0A 03 0A 01 64"},
    {"FailedAnswerMetadata",
     [] {
         auto m = std::make_unique<core2host::FFIResponse>();
         m->set_requestid("r1");
         m->mutable_metadata()->set_errcode(core2host::PARAM_ERROR);
         m->mutable_metadata()->set_errinfo("x");
         return m;
     },
     "0A 02 72 31 12 05 08 02 12 01 78"},
    {"EmptyResponseAnswerStillPresent",
     [] {
         auto m = std::make_unique<core2host::FFIResponse>();
         m->set_requestid("r1");
         // The empty payload still selects the oneof member; BA 06 is field 103 with length 0.
         m->mutable_updatedeviceinfo();
         return m;
     },
     "0A 02 72 31 BA 06 00"},
    {"LogMessageEventAtTag1010000",
     [] {
         auto m = std::make_unique<core2host::Event>();
         auto* log = m->mutable_logmessage();
         // The level travels as the varint 3 and the caller as field 4 (tag 22), so field 3 is not
         // among the bytes.
         log->set_level(core2host::LOG_LEVEL_WARN);
         log->set_message("m");
         log->set_caller("c");
         return m;
     },
     "82 95 ED 03 08 08 03 12 01 6D 22 01 63"},
    {"ReceivedRecordChangedWithZeroProgress",
     [] {
         auto m = std::make_unique<core2host::Event>();
         auto* changed = m->mutable_receivedrecordchanged();
         changed->set_transferid(1);
         changed->mutable_runtimeprogress();
         return m;
     },
     // tag 10004; runtimeProgress (2) travels as an empty message.
     "A2 F1 04 04 08 01 12 00"},
    {"RequestReplyEventAtTag20000",
     [] {
         auto m = std::make_unique<core2host::Event>();
         m->mutable_rrunknownevent();
         return m;
     },
     "82 E2 09 00"},
    {"InitCoreParamsAsSent",
     [] {
         auto m = std::make_unique<core2host::InitCoreParams>();
         m->set_asynccallport(7);
         m->set_eventport(8);
         m->set_devicename("n");
         m->set_deviceplatform(e::PLATFORM_WINDOWS);
         m->set_logdirpath("l");
         m->set_enablehostlogpush(false);
         m->set_mdnsmode(core2host::MDNS_MODE_HOST);
         return m;
     },
     // 1, 2, 101, 102, 401, 501; enableHostLogPush false is not written.
     "08 07 10 08 AA 06 01 6E B0 06 03 8A 19 01 6C A8 1F 02"},
    {"SendFileRequest",
     [] {
         // From the inside out: the resource takes 17 bytes (11), the media 21 (15) and the item
         // 25 (19). A change in the length of any string inside shifts all three prefixes.
         auto m = std::make_unique<core2host::Request_SendFile>();
         auto* item = m->add_waitsenditems();
         item->set_itemtype(e::WAIT_SEND_ITEM_TYPE_MEDIA);
         auto* media = item->mutable_media();
         media->set_mediakind(e::TRANSFER_MEDIA_KIND_VIDEO);
         auto* res = media->add_resources();
         res->set_absolutefilepath("/v");
         res->set_role(e::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO);
         res->set_mimetype("video/mp4");
         m->set_destdeviceid("d");
         m->set_dynamicphotodeliveryprofile(e::DYNAMIC_PHOTO_DELIVERY_PROFILE_STATIC_ONLY);
         m->set_protocolversion(2);
         return m;
     },
     "0A 19 08 03 22 15 08 02 1A 11 0A 02 2F 76 10 04 1A 09 76 69 64 65 6F 2F 6D 70 34 "
     "12 01 64 18 02 20 02"},
    {"TopLevelPageTransferItemsRequest",
     [] {
         auto m = std::make_unique<core2host::Request_PageTransferItems>();
         m->set_transferid(3);
         m->set_category(core2host::TRANSFER_CONTENT_CATEGORY_DIRECTORY_CHILD);
         // An empty string and a zero offset have no presence here, so neither is written; the
         // bytes go from field 2 straight to pageSize at field 5 (28 32).
         m->set_parentrelativepath("");
         m->set_offset(0);
         m->set_pagesize(50);
         return m;
     },
     "08 03 10 04 28 32"},
    {"RecordCountsPresentAsZero",
     [] {
         auto m = std::make_unique<e::ReceiveRecord>();
         // These counts have presence, so setting zero still writes a tag and a 00 byte; only
         // totalFileCount leaves no trace.
         m->set_totalitemcount(0);
         m->set_totalfilecount(0); // no presence: not written
         m->set_totalsize(0);
         m->set_mediacount(0);
         m->set_filecount(0);
         m->set_directorycount(0);
         return m;
     },
     // tags 11, 14, 15, 16, 17 as explicit zeros.
     "58 00 70 00 78 00 80 01 00 88 01 00"},
    {"SendRecordFileContextAndDeleteFlag",
     [] {
         auto m = std::make_unique<e::SendRecord>();
         m->set_transferid(9);
         m->set_receiverdeviceid("p");
         // 9A 03 is field 51 as an empty message, and A0 03 is field 52 as a varint.
         m->mutable_senderfilecontext();
         m->set_senderdeleteflag(e::SENDER_DELETE_FLAG_DELETED);
         return m;
     },
     "08 09 12 01 70 9A 03 00 A0 03 02"},
    {"FileContextMapEntry",
     [] {
         auto m = std::make_unique<e::SenderFileContext>();
         auto& info = (*m->mutable_fileinfomap())[7];
         info.set_fileid(7);
         info.set_localfilepath("/a");
         return m;
     },
     // entry: key (1) = 7, value (2) = SenderFileInfo.
     "0A 0A 08 07 12 06 08 07 12 02 2F 61"},
    {"BatchRecordsMapEntry",
     [] {
         auto m = std::make_unique<core2host::Response_BatchGetSendRecords>();
         (*m->mutable_sendrecords())[5].set_transferid(5);
         return m;
     },
     "0A 06 08 05 12 02 08 05"},
    {"PackedTransferIds",
     [] {
         auto m = std::make_unique<core2host::Request_BatchGetReceiveRecords>();
         m->add_transferids(1);
         // 300 needs two varint bytes, AC 02 (44 + 2 * 128), so the packed payload is 3 bytes long
         // for two ids.
         m->add_transferids(300);
         return m;
     },
     "0A 03 01 AC 02"},
    {"PackedResourceFileIds",
     [] {
         auto m = std::make_unique<core2host::TransferItemDetail>();
         // Both ids share one tag, 6A (field 13), and one length; an unpacked encoding would
         // repeat the tag for each id.
         m->add_resourcefileids(1);
         m->add_resourcefileids(2);
         m->set_transfercompleted(true);
         return m;
     },
     "6A 02 01 02 78 01"},
};

class WireBytes : public testing::TestWithParam<WireCase> {};

// Guards the outgoing direction. The pinned text goes through fromHex and toHex so that both sides
// have the same spacing.
TEST_P(WireBytes, SerialisesToPinnedBytes)
{
    const auto msg = GetParam().build();
    std::string bytes;
    ASSERT_TRUE(msg->SerializeToString(&bytes));
    EXPECT_EQ(toHex(bytes), toHex(fromHex(GetParam().hex)));
}

// Guards the incoming direction: the pinned bytes must rebuild the message that build() makes,
// with presence compared as well as values.
TEST_P(WireBytes, PinnedBytesParseToSameMessage)
{
    const auto expected = GetParam().build();
    // New() gives an empty message of the same concrete type, which the test knows only through
    // the Message base.
    std::unique_ptr<Message> parsed(expected->New());
    ASSERT_TRUE(parsed->ParseFromString(fromHex(GetParam().hex)));
    std::string diff;
    MessageDifferencer differ;
    // The differ must be given the output string before Compare, or a mismatch would fail without
    // saying which field differs.
    differ.ReportDifferencesToString(&diff);
    EXPECT_TRUE(differ.Compare(*expected, *parsed)) << diff;
    // Counts unknown fields of the top-level message only; nested messages keep their own sets.
    EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(CoreProtocol, WireBytes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WireCase>& c) { return c.param.name; });

// Field 100 carries a payload in requests, but answers start theirs at 101. An answer with 100
// therefore parses without error, selects no response case and keeps the field as unknown, so a
// successful parse alone does not prove that a payload arrived.
TEST(WirePresence, AnswerPayloadAtTag100IsAnUnknownField)
{
    core2host::FFIResponse response;
    ASSERT_TRUE(response.ParseFromString(fromHex("0A 02 72 31 A2 06 00")));
    EXPECT_EQ(response.requestid(), "r1");
    EXPECT_EQ(response.response_case(), core2host::FFIResponse::RESPONSE_NOT_SET);
    EXPECT_FALSE(response.has_getlocaldeviceinfo());
    EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 1);
}

// A reader has to ask has_...() before trusting a zero, since the getter also returns zero for an
// absent count. Field 14 (70 00) sent as zero is present, while its neighbours stay absent.
TEST(WirePresence, RecordCountsDistinguishAbsentFromZero)
{
    e::ReceiveRecord absent;
    ASSERT_TRUE(absent.ParseFromString(fromHex("08 01")));
    EXPECT_FALSE(absent.has_totalitemcount());
    EXPECT_FALSE(absent.has_totalsize());
    EXPECT_FALSE(absent.has_mediacount());
    EXPECT_FALSE(absent.has_filecount());
    EXPECT_FALSE(absent.has_directorycount());

    e::ReceiveRecord zeroSize;
    ASSERT_TRUE(zeroSize.ParseFromString(fromHex("08 01 70 00")));
    EXPECT_TRUE(zeroSize.has_totalsize());
    EXPECT_EQ(zeroSize.totalsize(), 0u);
    EXPECT_FALSE(zeroSize.has_totalitemcount());
}

// Event has two separate oneofs, so each case is read through its own accessor and one being set
// says nothing about the other.
TEST(WirePresence, EventCasesFollowTheirTags)
{
    core2host::Event log;
    // The log payload is 2 bytes, an empty message string, which is enough to select the member.
    ASSERT_TRUE(log.ParseFromString(fromHex("82 95 ED 03 02 12 00")));
    EXPECT_EQ(log.fireforget_case(), core2host::Event::kLogMessage);
    EXPECT_EQ(log.requestreply_case(), core2host::Event::REQUESTREPLY_NOT_SET);

    // A progress snapshot of zeros is still present.
    core2host::Event progress;
    ASSERT_TRUE(progress.ParseFromString(fromHex("A2 F1 04 04 08 01 12 00")));
    ASSERT_EQ(progress.fireforget_case(), core2host::Event::kReceivedRecordChanged);
    EXPECT_TRUE(progress.receivedrecordchanged().has_runtimeprogress());

    // Only a request-reply member: no fire-and-forget case.
    core2host::Event replyOnly;
    ASSERT_TRUE(replyOnly.ParseFromString(fromHex("82 E2 09 00")));
    EXPECT_EQ(replyOnly.fireforget_case(), core2host::Event::FIREFORGET_NOT_SET);
    EXPECT_TRUE(replyOnly.has_rrunknownevent());
}

// Both payloads belong to the request oneof: touching the second clears the first, and only the
// last one chosen is serialised. Code that fills a request must therefore pick one payload.
TEST(WirePresence, OneofMembersReplaceEachOther)
{
    core2host::FFIRequest request;
    request.mutable_getlocaldeviceinfo();
    request.mutable_sendclipboardtext()->set_text("t");
    EXPECT_EQ(request.request_case(), core2host::FFIRequest::kSendClipboardText);
    EXPECT_FALSE(request.has_getlocaldeviceinfo());
    std::string bytes;
    ASSERT_TRUE(request.SerializeToString(&bytes));
    // tag 401, payload { text (2) = "t" }
    EXPECT_EQ(toHex(bytes), "8A 19 03 12 01 74");
}

} // namespace
} // namespace pelu
