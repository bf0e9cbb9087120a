/*
 * Checks how the bridge turns failures into an AppError and how an AppError reads as text. Two
 * tables feed FFICallManager's static conversions directly, one with bridge errors and one with
 * core responses, so neither a running core nor an event loop is needed. Each row carries both the
 * input and the expected result, and one test body per table does the comparing. The last test
 * pins the exact text, line breaks included.
 */
#include "bridge/app_error.h"
#include "bridge/ffi_call_manager.h"
#include "case_name.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

// ---- bridge errors ----

struct BridgeErrorCase {
    const char* name;
    CoreFfiErrorCode from;
    AppErrorCode to;
};

class MapCoreFfiErrorTest : public ::testing::TestWithParam<BridgeErrorCase> {};

// The cause has its own text, so a mapping that put it into the message or the stack would show up
// as a mismatch.
TEST_P(MapCoreFfiErrorTest, KeepsMessageAndStackAndMapsTheCode)
{
    const BridgeErrorCase& c = GetParam();
    const CoreFfiError error{c.from, "the message", QString("the cause"), QString("#0 here")};
    const AppError mapped = FFICallManager::_mapCoreFfiError(error);
    EXPECT_EQ(mapped.code, c.to);
    EXPECT_EQ(mapped.message, QString("the message"));
    EXPECT_EQ(mapped.stackTrace, QString("#0 here"));
}

// The last argument is the generator googletest asks for a name per row. Names must be unique
// within the suite and made of letters, digits or underscores, so a new row needs its own.
INSTANTIATE_TEST_SUITE_P(
    Codes, MapCoreFfiErrorTest,
    ::testing::Values(
        BridgeErrorCase{"InitializeFailure", CoreFfiErrorCode::initializeFailure, AppErrorCode::FFI_INITIALIZE_ERROR},
        BridgeErrorCase{"InvalidRequest", CoreFfiErrorCode::invalidRequest, AppErrorCode::FFI_CALL_REQUEST_INVALID},
        BridgeErrorCase{"DuplicateRequest", CoreFfiErrorCode::duplicateRequest,
                        AppErrorCode::FFI_CALL_REQUEST_DUPLICATE},
        BridgeErrorCase{"Timeout", CoreFfiErrorCode::timeout, AppErrorCode::FFI_CALL_REQUEST_TIMEOUT},
        BridgeErrorCase{"NativeCallFailure", CoreFfiErrorCode::nativeCallFailure, AppErrorCode::FFI_CALL_ERROR}),
    pelu::test::CaseName());

// This stands outside the table because a row holds a plain CoreFfiErrorCode and cannot express
// "no error".
TEST(MapCoreFfiErrorTest, NoErrorIsSuccess)
{
    EXPECT_EQ(FFICallManager::_mapCoreFfiError(std::nullopt), AppError::_ok);
}

// ---- errors reported by the core ----

struct ResponseErrorCase {
    const char* name;
    // When false, the response is left without metadata and errCode and errInfo of the row are not
    // used.
    bool hasMetadata;
    core2host::FFIErrorCode errCode;
    std::string errInfo;
    AppErrorCode code;
    // nullopt expects no message at all, which is different from a message that is empty.
    std::optional<QString> message;
};

class BuildResponseErrorTest : public ::testing::TestWithParam<ResponseErrorCase> {};

TEST_P(BuildResponseErrorTest, GivesCodeAndMessage)
{
    const ResponseErrorCase& c = GetParam();
    core2host::FFIResponse response;
    response.set_requestid("r");
    // Calling mutable_metadata() creates the submessage, so it has to stay under the flag.
    // Otherwise the row without metadata would be tested with metadata present.
    if (c.hasMetadata) {
        response.mutable_metadata()->set_errcode(c.errCode);
        response.mutable_metadata()->set_errinfo(c.errInfo);
    }
    const AppError error = FFICallManager::_buildResponseError(response);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_FALSE(error.stackTrace.has_value());
}

// The info text is trimmed before it is joined on with a comma: "  bad transfer id \n" ends up as
// "PARAM_ERROR, bad transfer id", while " \t " trims to nothing and leaves no comma. The value 9
// has no enum name, so the number itself is printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildResponseErrorTest,
    ::testing::Values(
        ResponseErrorCase{"NoMetadataIsSuccess", false, core2host::OK, "", AppErrorCode::OK, std::nullopt},
        ResponseErrorCase{"OkIgnoresInfo", true, core2host::OK, "fine", AppErrorCode::OK, std::nullopt},
        ResponseErrorCase{"ParamErrorIsInvalidRequest", true, core2host::PARAM_ERROR, "  bad transfer id \n",
                          AppErrorCode::FFI_CALL_REQUEST_INVALID, QString("FFI error: PARAM_ERROR, bad transfer id")},
        ResponseErrorCase{"SystemErrorIsCallError", true, core2host::SYSTEM_ERROR, "disk full",
                          AppErrorCode::FFI_CALL_ERROR, QString("FFI error: SYSTEM_ERROR, disk full")},
        ResponseErrorCase{"BlankInfoGivesNoComma", true, core2host::SYSTEM_ERROR, " \t ", AppErrorCode::FFI_CALL_ERROR,
                          QString("FFI error: SYSTEM_ERROR")},
        ResponseErrorCase{"UnnamedCodeIsCallError", true, static_cast<core2host::FFIErrorCode>(9), "",
                          AppErrorCode::FFI_CALL_ERROR, QString("FFI error: 9")}),
    pelu::test::CaseName());

// ---- text form ----

TEST(AppErrorTextTest, PrintsCodeMessageAndStackWithNullForAbsentParts)
{
    // Absent optional parts print as the word null, and the closing bracket stands on a line of
    // its own.
    EXPECT_EQ(AppError::_ok.toString(), "AppError(code: AppErrorCode.OK\nmessage: null\nstackTrace: null\n)");
    const AppError timeout{AppErrorCode::FFI_CALL_REQUEST_TIMEOUT, QString("Request timed out: 7"), QString("#0 main")};
    EXPECT_EQ(timeout.toString(),
              "AppError(code: AppErrorCode.FFI_CALL_REQUEST_TIMEOUT\nmessage: Request timed out: "
              "7\nstackTrace: #0 main\n)");
    // This is the same prefixed form that toString() prints after "code: ".
    EXPECT_EQ(appErrorCodeText(AppErrorCode::FFI_CALL_REQUEST_DUPLICATE), "AppErrorCode.FFI_CALL_REQUEST_DUPLICATE");
}

} // namespace
} // namespace pelu
