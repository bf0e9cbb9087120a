#pragma once

#include <functional>
#include <stdexcept>

#include <QList>

#include "monitoring/halvo_types.h"

namespace pelu::halvo {

class Core;

// A stage gets a list of logs and `next`, which takes a list onward; it may call `next` at
// once, later, several times or not at all.
template <typename Log> using Next = std::function<void(QList<Log>)>;
template <typename Log> using Stage = std::function<void(QList<Log>, Next<Log>)>;
// A composed pipeline: its `next` may be empty (nothing after the last stage).
template <typename Log> using Pipeline = std::function<void(QList<Log>, Next<Log>)>;

// Runs the stages in order, each stage's `next` running the following one; the last stage's
// `next` is the pipeline's own (or nothing).
template <typename Log> Pipeline<Log> createPipeline(QList<Stage<Log>> stages)
{
    if (stages.isEmpty())
        throw std::invalid_argument("the pipeline list must have at least one element");
    return [stages = std::move(stages)](QList<Log> logs, Next<Log> next) {
        Next<Log> chain = next ? std::move(next) : Next<Log>([](QList<Log>) {});
        for (qsizetype i = stages.size() - 1; i >= 0; --i) {
            chain = [stage = stages[i], rest = std::move(chain)](QList<Log> list) { stage(std::move(list), rest); };
        }
        chain(std::move(logs));
    };
}

// Batches: hands on everything pending at 5 logs, or 1 s after the last log arrived.
template <typename Log> Stage<Log> createThrottlePipe(Core& core);

// The msg of every log as JSON text.
void formatNormalLogPipe(QList<NormalLog> logs, Next<NormalLog> next);
// Drops the sixth and later repeats of a msg at the levels 4 to 512 (not 256).
Stage<NormalLog> createErrorLogLimitPipe(Core& core);
// Announces one page view about 1 ms after it is made; hands every list on unchanged.
Stage<NormalLog> createPvPipe(Core& core);
// Queries the collector's white list once, 500 ms after the last configuration change, and
// filters and rewrites levels by the answer.
Stage<NormalLog> createWhitelistPipe(Core& core);
// Posts every list to the report address; a 403 destroys the client.
Stage<NormalLog> createReportPipe(Core& core);
// Posts every list of events.
Stage<EventLog> createEventPipe(Core& core);

// The JSON body of a report post.
QString buildLogParams(const QList<NormalLog>& logs);
// The JSON body of an event post.
QString buildEventParams(const QList<EventLog>& logs);

} // namespace pelu::halvo
