/*
 * Implements the typed core operations by generating one coroutine for each entry of
 * PELU_FFI_OPERATIONS. A generated method puts its request into a new envelope, sends it through
 * _callWithLogging() and takes the matching payload out of the answer. _callWithLogging() logs the
 * request, times the call made through FFICallManager, rejects a success that carries the wrong
 * payload, and logs the outcome. The summary helpers add details for selected operations, chosen
 * by operation name. FFICallerFactory decides whether callers get this implementation or a
 * replacement set by a test.
 */
#include "bridge/ffi_caller.h"

#include "bridge/ffi_call_manager.h"
#include "foundation/app_logger.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QUuid>

namespace pelu {
namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::optional<std::chrono::milliseconds> timeLimit(int ms)
{
    // Zero and negative values mean that the operation sets no limit of its own: 0 gives nullopt,
    // 5000 gives 5000 ms. What nullopt leads to is left to the layers below.
    if (ms <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

core2host::FFIRequest newEnvelope()
{
    core2host::FFIRequest envelope;
    envelope.set_requestid(IDGen::uuidV4().toStdString());
    // Asking for the mutable member creates it, so the envelope carries a metadata message that is
    // present though empty.
    envelope.mutable_metadata();
    return envelope;
}

bool hasPreview(const core2host_entity::TransferItemNode& node)
{
    // A node counts when its own file has a preview path or, for a media bundle, when at least one
    // resource has. A present file node with an empty path does not end the search.
    if (node.has_filenode() && !node.filenode().previewpath().empty())
        return true;
    if (node.has_mediabundle()) {
        for (const auto& resource : node.mediabundle().resources()) {
            // No has_filenode() test is needed: protobuf getters return a default instance for an
            // unset message, whose path is empty.
            if (!resource.filenode().previewpath().empty())
                return true;
        }
    }
    return false;
}

} // namespace

QString IDGen::uuidV4()
{
    // Without the braces the text has 36 characters instead of 38.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

FFICaller& FFICaller::instance()
{
    static auto* caller = new FFICaller;
    return *caller;
}

QString FFICaller::missingPayloadMessage()
{
    return QStringLiteral("FFI error: missing response payload");
}

// Name and field must fit the generated protobuf code: for SendFile with the field sendfile, the
// answer is expected to have the case kSendFile and is read through has_sendfile() and
// mutable_sendfile(). Name also becomes the operation text that the summary helpers compare, so
// renaming an entry silently drops its extra log details. An OK outcome without a payload is
// turned into an error, so a caller that sees OK can rely on the value. The payload is moved out
// of the response, not copied.
#define PELU_DEFINE_FFI_OPERATION(Name, method, field, Req, Resp, timeoutMs)                                           \
    QCoro::Task<Result<core2host::Resp>> FFICaller::method(core2host::Req request)                                     \
    {                                                                                                                  \
        core2host::FFIRequest envelope = newEnvelope();                                                                \
        *envelope.mutable_##field() = std::move(request);                                                              \
        auto call = _callWithLogging(std::move(envelope), QStringLiteral(#Name), timeLimit(timeoutMs),                 \
                                     core2host::FFIResponse::k##Name);                                                 \
        auto [response, error] = co_await call;                                                                        \
        if (!error.isOk() || !response || !response->has_##field()) {                                                  \
            if (error.isOk())                                                                                          \
                error = AppError{AppErrorCode::FFI_CALL_ERROR, missingPayloadMessage()};                               \
            co_return Result<core2host::Resp>{std::nullopt, std::move(error)};                                         \
        }                                                                                                              \
        co_return Result<core2host::Resp>{std::move(*response->mutable_##field()), AppError::_ok};                     \
    }
// Expands to one method definition per operation; the header expands the same list for the
// declarations, so a new entry gets both.
PELU_FFI_OPERATIONS(PELU_DEFINE_FFI_OPERATION)
#undef PELU_DEFINE_FFI_OPERATION

QCoro::Task<Result<core2host::FFIResponse>>
FFICaller::_callWithLogging(core2host::FFIRequest envelope, QString operation,
                            std::optional<std::chrono::milliseconds> timeout,
                            core2host::FFIResponse::ResponseCase expected)
{
    // Taken now because the envelope is moved into the call below, while the outcome lines still
    // need the id to be matched with the request line.
    const QString requestId = text(envelope.requestid());
    logger().info(QStringLiteral("[FFI] \u27A1\uFE0F Request [") + operation + QStringLiteral("] ") +
                  _buildRequestSummary(envelope, operation));

    QElapsedTimer clock;
    // Started after the request line is written, so the logged time covers the call and not the
    // building of the summary.
    clock.start();
    auto call = FFICallManager::instance().call(std::move(envelope), timeout);
    auto [response, error] = co_await call;
    const QString ms = QString::number(clock.elapsed());

    // The response case names the one payload that is set. An answer to a different operation, or
    // one with no payload, is discarded here and then takes the error path below, so it is logged
    // as a failure.
    if (error.isOk() && (!response || response->response_case() != expected)) {
        response.reset();
        error = AppError{AppErrorCode::FFI_CALL_ERROR, missingPayloadMessage()};
    }
    if (error.isOk()) {
        logger().info(QStringLiteral("[FFI] \u2B05\uFE0F Response [") + operation + QStringLiteral("] requestId=") +
                      requestId + QStringLiteral(" success (") + ms + QStringLiteral("ms") +
                      _buildResponseSummary(*response, operation) + QStringLiteral(")"));
        co_return Result<core2host::FFIResponse>{std::move(response), AppError::_ok};
    }
    logger().error(QStringLiteral("[FFI] \u2B05\uFE0F Response [") + operation + QStringLiteral("] requestId=") +
                   requestId + QStringLiteral(" error=") + error.messageOrNull() + QStringLiteral(" (") + ms +
                   QStringLiteral("ms)"));
    co_return Result<core2host::FFIResponse>{std::nullopt, std::move(error)};
}

QString FFICaller::_buildRequestSummary(const core2host::FFIRequest& envelope, const QString& operation)
{
    // The id is there for every operation; four of them add more. Each branch tests both the name
    // and the payload, so a mismatched pair yields just the id.
    QString summary = QStringLiteral("requestId=") + text(envelope.requestid());
    if (operation == QLatin1String("ConnectPeerByLan") && envelope.has_connectpeerbylan()) {
        const auto& r = envelope.connectpeerbylan();
        QStringList ips;
        for (const auto& ip : r.iplist())
            ips << text(ip);
        summary += QStringLiteral(", remotePeerId=") + text(r.remotepeerid()) + QStringLiteral(", host=") +
            text(r.host()) + QStringLiteral(", ips=[") + ips.join(QStringLiteral(", ")) + QStringLiteral("], port=") +
            QString::number(r.port());
    } else if (operation == QLatin1String("SendFile") && envelope.has_sendfile()) {
        const auto& r = envelope.sendfile();
        int media = 0, files = 0, dirs = 0;
        for (const auto& item : r.waitsenditems()) {
            switch (item.itemtype()) {
            case core2host_entity::WAIT_SEND_ITEM_TYPE_MEDIA: ++media; break;
            case core2host_entity::WAIT_SEND_ITEM_TYPE_FILE: ++files; break;
            case core2host_entity::WAIT_SEND_ITEM_TYPE_DIRECTORY: ++dirs; break;
            // Other item types show up in the total only: two media items, one file, one directory
            // and one of another type give "items=5, media=2, files=1, dirs=1".
            default: break;
            }
        }
        summary += QStringLiteral(", destDeviceId=") + text(r.destdeviceid()) + QStringLiteral(", protocol=") +
            QString::number(r.protocolversion()) + QStringLiteral(", items=") +
            QString::number(r.waitsenditems_size()) + QStringLiteral(", media=") + QString::number(media) +
            QStringLiteral(", files=") + QString::number(files) + QStringLiteral(", dirs=") + QString::number(dirs);
    } else if (operation == QLatin1String("BindTransferPreview") && envelope.has_bindtransferpreview()) {
        const auto& r = envelope.bindtransferpreview();
        // Logs whether a preview path was given, not the path itself.
        summary += QStringLiteral(", transferId=") + QString::number(r.transferid()) + QStringLiteral(", fileId=") +
            QString::number(r.fileid()) + QStringLiteral(", hasPath=") + boolText(!r.previewpath().empty());
    } else if (operation == QLatin1String("PageTransferItems") && envelope.has_pagetransferitems()) {
        const auto& r = envelope.pagetransferitems();
        summary += QStringLiteral(", transferId=") + QString::number(r.transferid()) + QStringLiteral(", offset=") +
            QString::number(r.offset()) + QStringLiteral(", pageSize=") + QString::number(r.pagesize());
    }
    return summary;
}

QString FFICaller::_buildResponseSummary(const core2host::FFIResponse& response, const QString& operation)
{
    if (operation == QLatin1String("SendFile") && response.has_sendfile()) {
        // The leading comma is needed because the text follows the elapsed time inside the
        // brackets, as in "success (12ms, transferId=7)".
        return QStringLiteral(", transferId=") + QString::number(response.sendfile().transferid());
    }
    if (operation == QLatin1String("GetReceiveRecord") && response.has_getreceiverecord()) {
        const auto& record = response.getreceiverecord().receiverecord();
        const auto& nodes = record.transferitemcontext().transferitemnodelist();
        int previews = 0;
        // Counts nodes, not previews: a bundle with three previewed resources adds 1.
        for (const auto& node : nodes)
            previews += hasPreview(node) ? 1 : 0;
        return QStringLiteral(", transferId=") + QString::number(record.transferid()) + QStringLiteral(", status=") +
            text(core2host_entity::TransferStatus_Name(record.status())) + QStringLiteral(", itemCount=") +
            QString::number(nodes.size()) + QStringLiteral(", previewNodeCount=") + QString::number(previews);
    }
    if (operation == QLatin1String("PagePullReceiveRecords") && response.has_pagepullreceiverecords()) {
        const auto& page = response.pagepullreceiverecords();
        return QStringLiteral(", count=") + QString::number(page.receiverecords_size()) + QStringLiteral(", hasMore=") +
            boolText(page.hasmore());
    }
    // With nothing to add, the log line closes right after the time, as in "success (12ms)".
    return {};
}

FFICallerFactory& FFICallerFactory::instance()
{
    static auto* factory = new FFICallerFactory;
    return *factory;
}

IFFICaller& FFICallerFactory::caller()
{
    // Looked up on each call, so a replacement takes effect for later calls but not for references
    // already handed out.
    return override_ != nullptr ? *override_ : FFICaller::instance();
}

void FFICallerFactory::setCallerForTesting(IFFICaller* caller)
{
    // The pointer is stored without taking ownership; the test must keep the object alive until it
    // sets another one or nullptr.
    override_ = caller;
}

} // namespace pelu
