/*
 * Sends monitoring reports over HTTP and keeps the data that identifies their sender. Reports and
 * events enter one of two pipelines built in the constructor; `send` makes one request, and its
 * outcome goes through `handleAnswer` or `handleError` to the caller's callbacks. `config_` holds
 * the settings and `bean_` the values written into the query, so changes to the version, the id or
 * the dimensions must reach both. A 403 answer calls `destroy`, after which `send` returns without
 * doing anything.
 */
#include "monitoring/halvo_core.h"

#include "foundation/unawaited_task.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrl>

#include "bridge/helpers/package_info_helper.h"
#include "foundation/persisted_state_store.h"
#include "monitoring/halvo_log.h"

namespace pelu::halvo {

namespace {

QString methodName(Method method)
{
    return method == Method::GET ? QStringLiteral("GET") : QStringLiteral("POST");
}

// Scheme, host and path of an address, without its query.
QString addressWithoutQuery(const QString& url)
{
    const QUrl parsed(url);
    return parsed.scheme() + QStringLiteral("://") + parsed.host() + parsed.path();
}

QString bodyText(const Response& response)
{
    QString text;
    const QByteArray type = response.contentType.toLower();
    const qsizetype at = type.indexOf("charset=");
    if (at >= 0) {
        QByteArray charset = type.mid(at + 8);
        charset = charset.left(charset.indexOf(';')).trimmed();
        charset.replace('"', "");
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            text = decoder.decode(response.body);
    }
    // Still null when no charset was named or the decoder does not know it; UTF-8 is the fallback.
    if (text.isNull())
        text = QString::fromUtf8(response.body);
    if (text.size() > 500)
        text = text.left(500) + QChar(0x2026);
    return text;
}

} // namespace

Core::Core(Config config, QObject* parent) : QObject(parent), config_(std::move(config))
{
    network_ = new QNetworkAccessManager(this);
    if (!config_.caCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(config_.caCertificates);
        ssl_ = ssl;
    }
    bean_ = Bean::fromConfig(config_, QDateTime::currentMSecsSinceEpoch());
    if (config_.version.isEmpty())
        fillVersion();
    setAid();
    qCInfo(halvoCritical).noquote() << "init halvo config finish bean val: " + bean_.toString();

    normalLogPipeline_ = createPipeline<NormalLog>({createThrottlePipe<NormalLog>(*this), formatNormalLogPipe,
                                                    createErrorLogLimitPipe(*this), createPvPipe(*this),
                                                    createWhitelistPipe(*this), createReportPipe(*this)});
    eventPipeline_ = createPipeline<EventLog>({createThrottlePipe<EventLog>(*this), createEventPipe(*this)});
    // Emitted last, so anything that a pipe factory registered on `emitter_` hears it with the
    // bean and both pipelines in place.
    emitter_.emitEvent(QStringLiteral("onConfigChange"));
}

Core::~Core() = default;

void Core::fillVersion()
{
    // The client is passed as a parameter because parameters are kept in the coroutine frame,
    // while captures would die with the lambda at the end of this statement.
    startUnawaited(
        [](QPointer<Core> self) -> QCoro::Task<void> {
            const PackageInfo info = co_await PackageInfoHelper::getPackageInfo();
            // The client may have been destroyed during the wait; an empty version leaves both
            // fields as they were.
            if (!self || info.version.isEmpty())
                co_return;
            self->config_.version = info.version;
            self->bean_.version = info.version;
        }(QPointer<Core>(this)),
        QStringLiteral("monitoring version"));
}

QString Core::generateAid()
{
    static const QString templ = QStringLiteral("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx");
    QString id;
    id.reserve(templ.size());
    auto* random = QRandomGenerator::system();
    for (const QChar c : templ) {
        if (c == QLatin1Char('x')) {
            id += QString::number(random->bounded(16), 16);
        } else if (c == QLatin1Char('y')) {
            // Keeps the two low bits and adds 8, so the digit is 8, 9, a or b: 14 & 3 is 2, plus 8
            // is 10, written "a".
            id += QString::number((random->bounded(16) & 0x3) + 8, 16);
        } else {
            id += c;
        }
    }
    return id;
}

void Core::setAid()
{
    // The callback may run after the client is gone, so it holds a QPointer and checks it first.
    QPointer<Core> self(this);
    PersistedStateStore::whenStorage([self](PersistedStateStore& store) {
        if (!self)
            return;
        QString aid;
        if (const auto stored = store.read(kAidKey); stored && stored->is_string()) {
            aid = QString::fromStdString(stored->get<std::string>());
        }
        // Covers a first run, a stored value that is not a string and a stored empty string; the
        // new id replaces them.
        if (aid.isEmpty()) {
            aid = generateAid();
            store.write(kAidKey, aid.toStdString()); // a failed write is not reported
        }
        self->useAid(aid);
    });
}

void Core::useAid(const QString& aid)
{
    // An id given in the configuration is overwritten here by the stored or new one.
    bean_.aid = aid;
    config_.aid = aid;
    qCInfo(halvoCritical).noquote() << "set aid finish bean val: " + bean_.toString();
}

void Core::setConfig(std::optional<QString> ext1, std::optional<QString> ext2, std::optional<QString> ext3,
                     std::optional<QString> uin)
{
    // An omitted uin keeps the earlier one, whereas a dimension passed as nullopt clears its
    // earlier value.
    if (uin)
        config_.uin = *uin;
    config_.ext1 = std::move(ext1);
    config_.ext2 = std::move(ext2);
    config_.ext3 = std::move(ext3);
    config_.networkType = 100;
    // The bean is refreshed before the event, so listeners that read it see the new values.
    bean_.modifyValByConfig(config_);
    emitter_.emitEvent(QStringLiteral("onConfigChange"));
}

void Core::report(Json msg)
{
    try {
        normalLogPipeline_(
            {NormalLog{std::move(msg), QStringLiteral("2048"), config_.ext1, config_.ext2, config_.ext3}}, {});
    } catch (const std::exception& e) {
        qCWarning(halvoSendError).noquote() << "report error" << e.what();
    }
}

void Core::infoAll(Json msg)
{
    try {
        normalLogPipeline_({NormalLog{std::move(msg), QStringLiteral("-1"), config_.ext1, config_.ext2, config_.ext3}},
                           {});
    } catch (const std::exception& e) {
        qCWarning(halvoSendError).noquote() << "infoAll error" << e.what();
    }
}

void Core::reportEvent(const QString& name)
{
    if (name.isEmpty())
        return;
    try {
        eventPipeline_({EventLog{name, bean_.ext1, bean_.ext2, bean_.ext3}}, {});
    } catch (const std::exception& e) {
        qCWarning(halvoSendError).noquote() << "[reportEvent] error" << e.what();
    }
}

void Core::send(const Options& options, SuccessCallback success, FailCallback fail)
{
    // Neither callback is called in this case, so a caller must not wait for one.
    if (destroyed_)
        return;
    // The bean's values join an existing query with "&" or start one with "?": "/log?a=1" becomes
    // "/log?a=1&" plus the bean.
    const QString address =
        options.url + (options.url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + bean_.toString();
    QNetworkRequest request{QUrl(address)};
    // A redirect is a refusal, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (ssl_)
        request.setSslConfiguration(*ssl_);
    QNetworkReply* reply = nullptr;
    if (options.method == Method::GET) {
        reply = network_->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, options.contentType);
        reply = network_->post(request, options.data.toUtf8());
    }
    emit requestStarted();

    // A real deadline: the request is abandoned 5 s after it was sent, whatever it is doing.
    std::shared_ptr<OneShotTimer> deadline = timers().makeTimer();
    auto timedOut = std::make_shared<bool>(false);
    deadline->start(kRequestDeadlineMs, [running = QPointer<QNetworkReply>(reply), timedOut] {
        if (!running)
            return;
        *timedOut = true;
        // Aborting makes the reply finish, possibly within this call, so the flag has to be set
        // before it.
        running->abort();
    });

    // Capturing `deadline` keeps the timer alive until the reply finishes, and `this` as context
    // drops the handler when the client is destroyed.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, options, success = std::move(success), fail = std::move(fail), timedOut, deadline] {
                deadline->cancel();
                reply->deleteLater();
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // Tested first because an aborted reply may already have a status from headers
                // that arrived in time.
                if (*timedOut) {
                    handleError(options, QStringLiteral("timed out after %1 ms").arg(kRequestDeadlineMs), fail);
                } else if (status.isValid()) {
                    Response response{status.toInt(), reply->readAll(),
                                      reply->header(QNetworkRequest::ContentTypeHeader).toString().toUtf8()};
                    handleAnswer(options, response, success, fail);
                } else {
                    handleError(options, reply->errorString(), fail);
                }
                emit requestFinished();
            });
}

void Core::handleAnswer(const Options& options, const Response& response, const SuccessCallback& success,
                        const FailCallback& fail)
{
    // Integer division selects 200 to 299; with redirects not followed, a 302 lands in the
    // rejection below.
    if (response.status / 100 == 2) {
        try {
            if (success)
                success(response);
        } catch (const std::exception& e) {
            // The request then counts as failed: `fail` gets the exception's text and no response.
            handleError(options, QString::fromUtf8(e.what()), fail);
        }
        return;
    }
    qCWarning(halvoSendError).noquote() << QStringLiteral("halvo request rejected [%1] %2 %3 status=%4 body=%5")
                                               .arg(options.type, methodName(options.method),
                                                    addressWithoutQuery(options.url))
                                               .arg(response.status)
                                               .arg(bodyText(response));
    // Done before `fail` runs, so a retry started from that callback already finds sending
    // stopped.
    if (response.status == 403)
        destroy();
    if (fail)
        fail(Failure{response, {}});
}

void Core::handleError(const Options& options, const QString& error, const FailCallback& fail)
{
    qCWarning(halvoSendError).noquote() << QStringLiteral("halvo request failed [%1] %2 %3")
                                               .arg(options.type, methodName(options.method),
                                                    addressWithoutQuery(options.url))
                                        << error;
    if (fail)
        fail(Failure{std::nullopt, error});
}

void Core::destroy()
{
    if (destroyed_)
        return;
    // Set before the event so that a listener calling `destroy` or `send` returns at once;
    // listeners are cleared only after they have heard it. Requests already under way still finish
    // and call their callbacks.
    destroyed_ = true;
    emitter_.emitEvent(QStringLiteral("destroy"));
    emitter_.clear();
}

} // namespace pelu::halvo
