#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/timing/timer_source.h"
#include "pump_until.h"

namespace pelu::test {

// Timers on a clock that only moves when the test advances it.
class ManualTimerSource final : public TimerSource {
public:
    struct Entry {
        long long due = 0;
        long long order = 0;
        bool active = false;
        std::function<void()> callback;
    };

    class Timer final : public OneShotTimer {
    public:
        Timer(ManualTimerSource& source, std::shared_ptr<Entry> entry) : source_(source), entry_(std::move(entry)) {}
        ~Timer() override { entry_->active = false; }
        void start(int ms, std::function<void()> callback) override
        {
            entry_->due = source_.now_ + ms;
            entry_->order = source_.nextOrder_++;
            entry_->active = true;
            entry_->callback = std::move(callback);
        }
        void cancel() override { entry_->active = false; }
        bool isActive() const override { return entry_->active; }

    private:
        ManualTimerSource& source_;
        std::shared_ptr<Entry> entry_;
    };

    std::unique_ptr<OneShotTimer> makeTimer() override
    {
        auto entry = std::make_shared<Entry>();
        entries_.push_back(entry);
        return std::make_unique<Timer>(*this, entry);
    }

    long long now() const override { return now_; }
    // Timers started and neither fired, cancelled nor destroyed.
    int pendingCount() const
    {
        return int(std::count_if(entries_.begin(), entries_.end(), [](const std::weak_ptr<Entry>& weak) {
            const auto e = weak.lock();
            return e && e->active;
        }));
    }

    // Moves the clock to `now() + ms`, firing due timers in time order.
    void advance(long long ms) { advanceTo(now_ + ms); }
    void advanceTo(long long target)
    {
        for (;;) {
            std::shared_ptr<Entry> next;
            for (auto& weak : entries_) {
                auto e = weak.lock();
                if (!e || !e->active || e->due > target)
                    continue;
                if (!next || e->due < next->due || (e->due == next->due && e->order < next->order))
                    next = e;
            }
            if (!next)
                break;
            now_ = next->due;
            next->active = false;
            auto callback = next->callback;
            callback();
        }
        now_ = target;
    }

    // Moves the clock on by `stepMs` at a time, running what each step starts on the event loop,
    // until `done` holds; false once `limitMs` of this clock have passed without it.
    template <typename F> bool advanceUntil(F done, long long limitMs, long long stepMs = 100)
    {
        const long long end = now_ + limitMs;
        pumpQueued();
        while (!done()) {
            if (now_ >= end)
                return false;
            advance(stepMs);
            pumpQueued();
        }
        return true;
    }

private:
    long long now_ = 0;
    long long nextOrder_ = 0;
    std::vector<std::weak_ptr<Entry>> entries_;
};

} // namespace pelu::test
