#pragma once

// Running coroutines of the transfer tests to their end on the event loop.

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

#include "pump_until.h"

namespace pelu::testing {

template <typename T> QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    *out = co_await std::move(task);
}

// Runs the event loop until the task has finished (generous deadline) and returns its result.
template <typename T> T await(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    auto runner = storeInto(std::move(task), out);
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!out->has_value()) {
        if (deadline.hasExpired())
            throw std::runtime_error("task did not finish");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return std::move(**out);
}

inline QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

inline void await(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    auto runner = markDone(std::move(task), done);
    if (!test::pumpUntil([&] { return *done; }))
        throw std::runtime_error("task did not finish");
}

} // namespace pelu::testing
