/*
 * Makes the stages that lists of logs pass through on their way to the collector. A stage is a
 * closure that changes, holds back or filters its list and gives the result to `next`; the report
 * and event stages end a chain by sending through the client instead. What a stage remembers
 * between lists sits in a shared state that the closure owns, while timer, answer and emitter
 * callbacks hold weak pointers to it and do nothing once it is gone. The two body builders at the
 * end turn a list into the JSON text that those last stages post.
 */
#include "monitoring/halvo_pipelines.h"

#include <memory>

#include <QHash>
#include <QPointer>
#include <QSet>

#include "monitoring/halvo_core.h"
#include "monitoring/halvo_log.h"

namespace pelu::halvo {

namespace {

constexpr qsizetype kThrottleBatch = 5;
constexpr int kThrottleQuietMs = 1000;
constexpr int kPvDelayMs = 1;
constexpr int kWhiteListDelayMs = 500;
constexpr int kRepeatLimit = 5;

// Compact JSON on one line. The `replace` handler puts a replacement character where a string
// holds invalid UTF-8; the default handler would throw, and one bad log would then break the whole
// list.
std::string dump(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Shared by the stage and its timer callback. `next` is the one passed with the latest list, so a
// batch gathered over several calls goes on through the most recent continuation.
template <typename Log> struct ThrottleState {
    QList<Log> pending;
    std::unique_ptr<OneShotTimer> timer;
    Next<Log> next;
};

} // namespace

template <typename Log> Stage<Log> createThrottlePipe(Core& core)
{
    auto state = std::make_shared<ThrottleState<Log>>();
    state->timer = core.timers().makeTimer();
    // After "destroy" a timer that still fires finds `pending` empty and sends nothing.
    core.emitter().on(QStringLiteral("destroy"), [weak = std::weak_ptr(state)](const QVariant&, const QVariant&) {
        if (const auto live = weak.lock())
            live->pending.clear();
    });
    return [state](QList<Log> logs, Next<Log> next) {
        state->pending.append(std::move(logs));
        state->next = std::move(next);
        // The limit counts logs, not lists, and a batch is not cut to size: with 3 pending, a list
        // of 4 makes 7 and all 7 go on at once, while 3 plus 1 makes 4 and waits for the timer.
        if (state->pending.size() < kThrottleBatch) {
            // The state owns the timer, so a strong pointer in its callback would make a cycle
            // that keeps both alive; hence the weak one.
            state->timer->start(kThrottleQuietMs, [weak = std::weak_ptr(state)] {
                const auto live = weak.lock();
                if (!live || live->pending.isEmpty())
                    return;
                // `pending` is emptied before `next` runs, so logs that arrive while the batch is
                // being handed on start a new batch.
                QList<Log> batch = std::exchange(live->pending, {});
                if (live->next)
                    live->next(std::move(batch));
            });
            return;
        }
        state->timer->cancel();
        QList<Log> batch = std::exchange(state->pending, {});
        state->next(std::move(batch));
    };
}

// The header only declares this template, so its users link against these two instantiations; a
// further log type needs its own line here.
template Stage<NormalLog> createThrottlePipe<NormalLog>(Core&);
template Stage<EventLog> createThrottlePipe<EventLog>(Core&);

void formatNormalLogPipe(QList<NormalLog> logs, Next<NormalLog> next)
{
    for (NormalLog& log : logs) {
        // A msg that is already a string stays as it is, since dumping it would add a second pair
        // of quotes: "a" would become "\"a\"".
        if (!log.msg.is_string())
            log.msg = dump(log.msg);
    }
    next(std::move(logs));
}

Stage<NormalLog> createErrorLogLimitPipe(Core&)
{
    static const QSet<QString> limited = {QStringLiteral("4"),  QStringLiteral("8"),  QStringLiteral("16"),
                                          QStringLiteral("32"), QStringLiteral("64"), QStringLiteral("128"),
                                          QStringLiteral("512")};
    // The counts live as long as the stage and are not reset between lists. The key is the msg
    // alone, so the same text at level "4" and at level "8" shares one count.
    auto counts = std::make_shared<QHash<std::string, int>>();
    return [counts](QList<NormalLog> logs, Next<NormalLog> next) {
        QList<NormalLog> passed;
        passed.reserve(logs.size());
        for (NormalLog& log : logs) {
            if (limited.contains(log.level)) {
                const std::string key = log.msg.is_string() ? log.msg.get<std::string>() : dump(log.msg);
                // Counts before comparing: the fifth occurrence gives 5 and passes, the sixth
                // gives 6 and is dropped.
                if (++(*counts)[key] > kRepeatLimit)
                    continue;
            }
            passed.append(std::move(log));
        }
        // Runs even when every log was dropped, so the following stage must accept an empty list.
        next(std::move(passed));
    };
}

Stage<NormalLog> createPvPipe(Core& core)
{
    QPointer<Core> client(&core);
    // Held by the stage, which lives as long as the client.
    std::shared_ptr<OneShotTimer> delay = core.timers().makeTimer();
    // The page view address is read when the timer fires, not when the stage is made, so a change
    // to the config in between still counts.
    delay->start(kPvDelayMs, [client] {
        if (client)
            client->send(Options{
                client->config().pvUrl, {}, Method::GET, QStringLiteral("application/json"), QStringLiteral("pv")});
    });
    return [delay](QList<NormalLog> logs, Next<NormalLog> next) { next(std::move(logs)); };
}

namespace {
// `isInWhiteList` starts as true, so until a valid answer arrives, and after a failed query, logs
// are treated as those of a listed client.
struct WhiteListState {
    bool isInWhiteList = true;
    bool requested = false;
    std::unique_ptr<OneShotTimer> timer;
};

// A missing key or a value of another type counts as false; the number 1 is not taken for true.
bool flag(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

Stage<NormalLog> createWhitelistPipe(Core& core)
{
    auto state = std::make_shared<WhiteListState>();
    state->timer = core.timers().makeTimer();
    QPointer<Core> client(&core);
    auto query = [client, weak = std::weak_ptr(state)] {
        const auto live = weak.lock();
        if (!live || !client || live->requested)
            return;
        // Set before sending and not cleared on failure, so later configuration changes cause no
        // second query.
        live->requested = true;
        client->send(
            Options{client->config().whiteListUrl,
                    {},
                    Method::GET,
                    QStringLiteral("application/json"),
                    QStringLiteral("whiteList")},
            [client, weak](const Response& response) {
                const Json answer = Json::parse(response.body.constBegin(), response.body.constEnd());
                const auto answered = weak.lock();
                if (!answered || !answer.is_object())
                    return;
                const auto retcode = answer.find("retcode");
                // Without a numeric retcode of 0 the answer is ignored and the state stays as it
                // was.
                if (retcode == answer.end() || !retcode->is_number() || retcode->get<double>() != 0)
                    return;
                const auto result = answer.find("result");
                const bool hasResult = result != answer.end() && result->is_object();
                // A successful answer without a "result" object, or without the flag in it, means
                // not listed: {"retcode":0} turns `isInWhiteList` to false.
                answered->isInWhiteList = hasResult && flag(*result, "is_in_white_list");
                if (hasResult && flag(*result, "shutdown") && client)
                    client->destroy();
            },
            [](const Failure&) {});
    };
    // Each change starts the delay anew, so a burst of changes leads to one query, made with the
    // config as it stands at the end.
    core.emitter().on(QStringLiteral("onConfigChange"),
                      [weak = std::weak_ptr(state), query](const QVariant&, const QVariant&) {
                          if (const auto live = weak.lock())
                              live->timer->start(kWhiteListDelayMs, query);
                      });
    core.emitter().on(QStringLiteral("destroy"), [weak = std::weak_ptr(state)](const QVariant&, const QVariant&) {
        if (const auto live = weak.lock())
            live->timer->cancel();
    });
    return [state](QList<NormalLog> logs, Next<NormalLog> next) {
        const QString info = QStringLiteral("-1");
        const QString listed = QStringLiteral("2");
        if (state->isInWhiteList) {
            for (NormalLog& log : logs) {
                if (log.level == info)
                    log.level = listed;
            }
            next(std::move(logs));
            return;
        }
        QList<NormalLog> passed;
        for (NormalLog& log : logs) {
            // Tested before the rewrite below, so a log that arrives as "2" is dropped while one
            // that arrives as "-1" leaves as "2". Unlisted, the levels "1", "-1", "2", "4" come
            // out as "2", "4".
            if (log.level == QLatin1String("1") || log.level == listed)
                continue;
            if (log.level == info)
                log.level = listed;
            passed.append(std::move(log));
        }
        // Unlike the repeat limit, this stage does not pass on a list that filtering has emptied,
        // so no post without logs follows from it.
        if (!passed.isEmpty())
            next(std::move(passed));
    };
}

Stage<NormalLog> createReportPipe(Core& core)
{
    QPointer<Core> client(&core);
    return [client](QList<NormalLog> logs, Next<NormalLog>) {
        if (!client)
            return;
        client->send(Options{client->config().url, buildLogParams(logs), Method::POST,
                             QStringLiteral("application/json"), QStringLiteral("log")},
                     {}, [client](const Failure& failure) {
                         // A request that got no answer has no `response`, so only a refusal by
                         // the collector itself can destroy the client.
                         if (failure.response && failure.response->status == 403 && client)
                             client->destroy();
                     });
    };
}

Stage<EventLog> createEventPipe(Core& core)
{
    QPointer<Core> client(&core);
    return [client](QList<EventLog> logs, Next<EventLog>) {
        if (!client)
            return;
        QString body;
        try {
            // Building the body may throw; the exception ends here, and this list of events is
            // dropped with a warning instead of unwinding into the caller.
            body = buildEventParams(logs);
        } catch (const std::exception& e) {
            qCWarning(halvoSendError).noquote() << "halvo event encode error" << e.what();
            return;
        }
        client->send(Options{client->config().eventUrl, body, Method::POST, QStringLiteral("application/json"),
                             QStringLiteral("event")});
    };
}

// Writes the logs as columns: entry i of "msg", "level" and each "ext" array belongs to log i, so
// the arrays must keep equal lengths.
QString buildLogParams(const QList<NormalLog>& logs)
{
    Json body = Json::object();
    body["count"] = logs.size();
    Json msgs = Json::array();
    Json levels = Json::array();
    for (const NormalLog& log : logs) {
        msgs.push_back(log.msg);
        levels.push_back(log.level == QLatin1String("-1") ? std::string("2") : log.level.toStdString());
    }
    body["msg"] = std::move(msgs);
    body["level"] = std::move(levels);
    const std::pair<const char*, std::optional<QString> NormalLog::*> dimensions[] = {
        {"ext1", &NormalLog::ext1}, {"ext2", &NormalLog::ext2}, {"ext3", &NormalLog::ext3}};
    for (const auto& [name, member] : dimensions) {
        // A dimension is written if at least one log has it, with empty strings for the others.
        // With ext1 unset in the first of two logs and "a" in the second, the body gets
        // "ext1":["","a"]; a dimension that no log sets is left out.
        bool anySet = false;
        Json values = Json::array();
        for (const NormalLog& log : logs) {
            const std::optional<QString>& value = log.*member;
            anySet = anySet || value.has_value();
            values.push_back(value ? value->toStdString() : std::string());
        }
        if (anySet)
            body[name] = std::move(values);
    }
    return QString::fromStdString(dump(body));
}

// The list is encoded twice: "payload" holds a string of JSON text, not an array, so a reader has
// to parse it a second time.
QString buildEventParams(const QList<EventLog>& logs)
{
    Json list = Json::array();
    for (const EventLog& log : logs)
        list.push_back(log.toMap());
    return QString::fromStdString(dump(Json{{"payload", dump(list)}}));
}

} // namespace pelu::halvo
