/*
 * Takes the place of the network under a discovery session. The backend makes fake broadcasters
 * and browsers, hands each the gates set for its kind and keeps a share of it, so a test can look
 * at them after the session has let go. Both kinds go through the same lifecycle, in which a stop
 * during a held start wins. Nothing is found by itself: events reach the session when a test
 * pushes them into a browser's stream.
 */
#pragma once

// A DNS-SD backend for tests: records what the session builds and asks, and lets a test hold
// initialisation and start at gates and push browsing events.

#include "discovery/dnssd/dns_sd.h"

#include "discovery_test_support.h"

#include <memory>
#include <vector>

namespace pelu::testing {

// The lifecycle both fakes share: initialisation and start wait at their gates, stop is counted.
template <typename Base> class GatedLifecycle : public Base {
public:
    QCoro::Task<> initialize() override
    {
        // Set ahead of the gate, so it tells that initialisation was asked for, not that it
        // finished.
        initialized = true;
        if (initGate)
            co_await initGate->wait();
    }
    QCoro::Task<> start() override
    {
        if (startGate)
            co_await startGate->wait();
        // Looked at after the gate: if stop() came while start() was held, opening the gate must
        // not set it running.
        if (!stopped)
            running = true;
    }
    QCoro::Task<> stop() override
    {
        // Counts repeated calls too, so a test can tell whether the session stops each part once.
        ++stopCalls;
        stopped = true;
        running = false;
        co_return;
    }
    bool isStopped() const override { return stopped; }

    // Null means no holding. The gate belongs to the test and has to live as long as a coroutine
    // may wait at it.
    Gate* initGate = nullptr;
    Gate* startGate = nullptr;
    bool initialized = false;
    // Announcing for a broadcaster, browsing for a browser.
    bool running = false;
    bool stopped = false;
    int stopCalls = 0;
};

class FakeBroadcaster final : public GatedLifecycle<dnssd::Broadcaster> {
public:
    explicit FakeBroadcaster(dnssd::ServiceRecord published) : record(std::move(published)) {}

    dnssd::ServiceRecord service() const override { return record; }

    dnssd::ServiceRecord record;
};

class FakeBrowser final : public GatedLifecycle<dnssd::Browser> {
public:
    explicit FakeBrowser(QString serviceType) : type(std::move(serviceType)) {}

    BroadcastStream<dnssd::BrowseEvent>& events() override { return stream; }
    QCoro::Task<> resolve(const dnssd::ServiceRecord& service) override
    {
        // Notes the request and produces no event; the test pushes serviceResolved itself when it
        // wants an answer.
        resolved.push_back(service);
        co_return;
    }

    // The record may be empty, as for a failed browser, and the test can also leave it out where
    // the session expects one.
    void push(dnssd::BrowseEventKind kind, std::optional<dnssd::ServiceRecord> record, QString message = {})
    {
        stream.add(dnssd::BrowseEvent{kind, std::move(record), std::move(message)});
    }

    QString type;
    BroadcastStream<dnssd::BrowseEvent> stream;
    std::vector<dnssd::ServiceRecord> resolved;
};

class FakeBackend final : public dnssd::Backend {
public:
    std::shared_ptr<dnssd::Broadcaster> createBroadcaster(const dnssd::ServiceRecord& r) override
    {
        auto b = std::make_shared<FakeBroadcaster>(r);
        // The gates are copied at creation, so a test has to set them on the backend before the
        // session builds the object; a later change does not reach it.
        b->initGate = broadcasterInitGate;
        b->startGate = broadcasterStartGate;
        broadcasters.push_back(b);
        return b;
    }
    std::shared_ptr<dnssd::Browser> createBrowser(const QString& type) override
    {
        auto b = std::make_shared<FakeBrowser>(type);
        b->initGate = browserInitGate;
        b->startGate = browserStartGate;
        browsers.push_back(b);
        return b;
    }
    void shutdown() override { ++shutdowns; }

    // Something of this backend still announces or browses.
    bool anythingActive() const
    {
        // Covers everything made so far, including what the session no longer holds, so something
        // left running after a stop or a time-out is found.
        for (const auto& b : broadcasters) {
            if (b->running)
                return true;
        }
        for (const auto& b : browsers) {
            if (b->running)
                return true;
        }
        return false;
    }

    Gate* broadcasterInitGate = nullptr;
    Gate* broadcasterStartGate = nullptr;
    Gate* browserInitGate = nullptr;
    Gate* browserStartGate = nullptr;
    std::vector<std::shared_ptr<FakeBroadcaster>> broadcasters;
    std::vector<std::shared_ptr<FakeBrowser>> browsers;
    int shutdowns = 0;
};

} // namespace pelu::testing
