/*
 * Keeps a queue of jobs and a thread that lasts only while there are some. One mutex guards the
 * queue, the running flag and the thread handle; it is released while a job runs, so a job may
 * itself call start().
 */
#include "serial_worker.h"

#include <system_error>
#include <utility>

#include "core_log.h"

namespace pelu::core {

SerialWorker::~SerialWorker()
{
    waitForDone();
}

void SerialWorker::start(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (running_)
            return;
        running_ = true;
        // The thread of the last drain has ended its work; it is gone once joined.
        if (thread_.joinable())
            thread_.join();
        try {
            thread_ = std::thread([this] { drain(); });
            return;
        } catch (const std::system_error& e) {
            logWarn("worker", QStringLiteral("cannot start a thread (%1): the job runs here").arg(e.what()));
        }
    }
    drain();
}

void SerialWorker::drain()
{
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    // Cleared under the same lock that found the queue empty: a job pushed later sees false and
    // starts a new drain, so none is left waiting.
    running_ = false;
}

void SerialWorker::waitForDone()
{
    std::thread running;
    {
        std::lock_guard lock(mutex_);
        running = std::move(thread_);
    }
    if (running.joinable())
        running.join();
}

} // namespace pelu::core
