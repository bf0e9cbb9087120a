#pragma once

#include "foundation/console_line.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pelu {

// A handle on one listener of a BroadcastStream. cancel() stops delivery at once, also of
// values already queued for it; the destructor cancels. Movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> canceller) : canceller_(std::move(canceller)) {}
    ~Subscription() { cancel(); }

    Subscription(Subscription&& other) noexcept : canceller_(std::exchange(other.canceller_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            canceller_ = std::exchange(other.canceller_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel()
    {
        if (auto canceller = std::exchange(canceller_, {}))
            canceller();
    }
    bool isActive() const { return static_cast<bool>(canceller_); }

private:
    std::function<void()> canceller_;
};

// Delivers each added value to the listeners subscribed at the time of add(), in subscription
// order, on a later turn of the application's event loop (the thread of QCoreApplication).
// A value added while nobody listens, or while no QCoreApplication exists, is lost.
// A listener that throws is reported on the console and the others still get the value.
// add() and subscribe() may be called from any thread. Destroying the stream drops what is
// still queued.
template <typename T> class BroadcastStream {
public:
    using Listener = std::function<void(const T&)>;

    BroadcastStream() : state_(std::make_shared<State>()) {}
    ~BroadcastStream()
    {
        std::lock_guard lock(state_->mutex);
        for (auto& entry : state_->entries)
            entry->active.store(false);
        state_->entries.clear();
    }

    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    void add(T value)
    {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(state_->mutex);
            targets = state_->entries;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (targets.empty() || app == nullptr)
            return;
        QMetaObject::invokeMethod(
            app,
            [targets = std::move(targets), value = std::move(value)]() {
                for (const auto& entry : targets) {
                    if (!entry->active.load())
                        continue;
                    try {
                        entry->listener(value);
                    } catch (const std::exception& e) {
                        consoleLog(QStringLiteral("BroadcastStream"), QStringLiteral("ERROR"),
                                   QStringLiteral("listener failed: ") + QString::fromUtf8(e.what()));
                    } catch (...) {
                        consoleLog(QStringLiteral("BroadcastStream"), QStringLiteral("ERROR"),
                                   QStringLiteral("listener failed"));
                    }
                }
            },
            Qt::QueuedConnection);
    }

    [[nodiscard]] Subscription subscribe(Listener listener)
    {
        auto entry = std::make_shared<Entry>();
        entry->listener = std::move(listener);
        {
            std::lock_guard lock(state_->mutex);
            state_->entries.push_back(entry);
        }
        std::weak_ptr<State> weakState = state_;
        std::weak_ptr<Entry> weakEntry = entry;
        return Subscription([weakState, weakEntry]() {
            auto held = weakEntry.lock();
            if (!held)
                return;
            held->active.store(false);
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase(state->entries, held);
            }
        });
    }

    bool hasListener() const
    {
        std::lock_guard lock(state_->mutex);
        return !state_->entries.empty();
    }

private:
    struct Entry {
        Listener listener;
        std::atomic<bool> active{true};
    };
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    std::shared_ptr<State> state_;
};

} // namespace pelu
