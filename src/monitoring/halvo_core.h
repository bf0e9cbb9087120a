#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include "monitoring/halvo_pipelines.h"
#include "monitoring/halvo_types.h"

class QNetworkAccessManager;

namespace pelu::halvo {

// The monitoring client: configuration, the query of every request, the installation id,
// the two report pipelines and the one sending operation. Reports never throw and never wait.
class Core : public QObject {
    Q_OBJECT
public:
    using SuccessCallback = std::function<void(const Response&)>;
    using FailCallback = std::function<void(const Failure&)>;

    static constexpr const char* kAidKey = "HALVO_ID";
    static constexpr int kRequestDeadlineMs = 5000;

    explicit Core(Config config, QObject* parent = nullptr);
    ~Core() override;

    // Sets the three dimensions and, when given, the uin; announces "onConfigChange".
    void setConfig(std::optional<QString> ext1, std::optional<QString> ext2, std::optional<QString> ext3,
                   std::optional<QString> uin = std::nullopt);

    // An error-level report (level "2048").
    void report(Json msg);
    // An info-level report (level "-1").
    void infoAll(Json msg);
    // A named event; an empty name does nothing.
    void reportEvent(const QString& name);

    // Sends one request with the bean's query appended; never throws. A success callback that
    // throws makes the request a failure.
    void send(const Options& options, SuccessCallback success = {}, FailCallback fail = {});

    // Stops all sending for the rest of the run.
    void destroy();
    bool destroyed() const { return destroyed_; }

    const Config& config() const { return config_; }
    // The clock of the client's delays and request deadlines.
    TimerSource& timers() const { return config_.timers ? *config_.timers : TimerSource::system(); }
    const Bean& bean() const { return bean_; }
    EventEmitter& emitter() { return emitter_; }

    // A new installation id of the form xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx.
    static QString generateAid();

signals:
    // A request has gone out, and one has ended (answered, failed or abandoned); for tests and
    // benchmarks.
    void requestStarted();
    void requestFinished();

private:
    void setAid();
    void useAid(const QString& aid);
    void fillVersion();
    void handleAnswer(const Options& options, const Response& response, const SuccessCallback& success,
                      const FailCallback& fail);
    void handleError(const Options& options, const QString& error, const FailCallback& fail);

    Config config_;
    EventEmitter emitter_;
    Bean bean_;
    Pipeline<NormalLog> normalLogPipeline_;
    Pipeline<EventLog> eventPipeline_;
    QNetworkAccessManager* network_ = nullptr;
    std::optional<QSslConfiguration> ssl_; // with the extra authorities, when there are any
    bool destroyed_ = false;
};

// The client as the application knows it.
class Halvo : public Core {
    Q_OBJECT
public:
    using Core::Core;
};

} // namespace pelu::halvo
