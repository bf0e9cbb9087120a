/*
 * Runs one avahi-core mDNS server for the process and turns its state callbacks into Qt signals.
 * server() creates the server on demand, onServerState() records each state and signals it, and
 * awaitAvahiRunning() lets a coroutine wait until services can be registered. shutdown() is final:
 * it tells users to drop their avahi objects before the server they belong to is freed.
 */
#include "discovery/dnssd/avahi_runtime.h"

#include "discovery/async_timeout.h"
#include "discovery/discovery_log.h"

#include <QCoro/QCoroSignal>
#include <QRandomGenerator>

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-core/log.h>

#include <stdexcept>

namespace pelu::dnssd {
namespace {

void forwardAvahiLog(AvahiLogLevel level, const char* text)
{
    const QString line = QStringLiteral("[avahi] ") + QString::fromUtf8(text);
    // Avahi numbers its levels from the most severe upwards, so this takes errors and warnings;
    // notice, info and debug go to the debug log.
    if (level <= AVAHI_LOG_WARN) {
        pelu::discoveryLog().warn(line);
    } else {
        pelu::discoveryLog().debug(line);
    }
}

QString uniqueHostName()
{
    // Eight hex digits, padded with zeros: a random value of 0x1a2b gives "pelu-00001a2b".
    return QStringLiteral("pelu-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace

AvahiRuntime& AvahiRuntime::instance()
{
    // Never deleted, so the destructor does not run at exit; shutdown() is what frees the server.
    static auto* runtime = new AvahiRuntime; // lives as long as the process
    return *runtime;
}

AvahiRuntime::AvahiRuntime()
{
    avahi_set_log_function(forwardAvahiLog);
}

AvahiRuntime::~AvahiRuntime()
{
    if (server_ != nullptr)
        avahi_server_free(server_);
}

AvahiServer* AvahiRuntime::server()
{
    if (shutDown_)
        throw std::runtime_error("mDNS responder is shut down");
    if (server_ != nullptr)
        return server_;
    AvahiServerConfig config;
    avahi_server_config_init(&config);
    const QByteArray host = uniqueHostName().toUtf8();
    // avahi_server_config_free() releases this string with avahi's own allocator, so it has to
    // come from avahi_strdup().
    config.host_name = avahi_strdup(host.constData());
    config.use_ipv4 = 1;
    config.use_ipv6 = 1;
    config.publish_hinfo = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.publish_addresses = 1;
    config.disallow_other_stacks = 0;
    config.enable_wide_area = 0;
    config.enable_reflector = 0;
    // The library keeps 4,096: a neighbour announcing a thousand made-up devices would hide
    // every device that comes after them.
    config.n_cache_entries_max = cacheEntriesMax;
    int error = 0;
    // On failure this leaves server_ null, so a later call tries again from the start.
    server_ = avahi_server_new(poll_.api(), &config, &AvahiRuntime::onServerState, this, &error);
    avahi_server_config_free(&config);
    if (server_ == nullptr) {
        throw std::runtime_error(std::string("mDNS responder failed to start: ") + avahi_strerror(error));
    }
    return server_;
}

void AvahiRuntime::shutdown()
{
    if (shutDown_)
        return;
    // Set before the signal goes out: a slot that calls server() gets the exception, and one that
    // calls shutdown() returns at once.
    shutDown_ = true;
    emit shuttingDown();
    if (server_ != nullptr) {
        // Sends the goodbyes still queued and those of the host's own address records.
        avahi_server_free(server_);
        server_ = nullptr;
    }
    // Makes hasFailed() true, so a coroutine still waiting in awaitAvahiRunning() throws at its
    // next check instead of waiting on.
    state_ = AVAHI_SERVER_FAILURE;
    failure_ = QStringLiteral("shut down");
}

bool AvahiRuntime::isRunning() const
{
    return state_ == AVAHI_SERVER_RUNNING;
}

bool AvahiRuntime::hasFailed() const
{
    return state_ == AVAHI_SERVER_FAILURE;
}

QString AvahiRuntime::hostName() const
{
    return server_ != nullptr ? QString::fromUtf8(avahi_server_get_host_name(server_)) : QString();
}

void AvahiRuntime::onServerState(AvahiServer* s, AvahiServerState state, void* userdata)
{
    auto* self = static_cast<AvahiRuntime*>(userdata);
    // avahi_server_new() reports states before it has returned the server.
    if (self->server_ == nullptr)
        self->server_ = s;
    // Stored before any signal is emitted, so slots that ask isRunning() or hasFailed() see the
    // new state.
    self->state_ = state;
    switch (state) {
    case AVAHI_SERVER_RUNNING: emit self->running(); break;
    case AVAHI_SERVER_COLLISION: {
        char* next = avahi_alternative_host_name(avahi_server_get_host_name(s));
        pelu::discoveryLog().debug(QStringLiteral("[avahi] host name collision, now ") + QString::fromUtf8(next));
        avahi_server_set_host_name(s, next);
        avahi_free(next);
        emit self->registering();
        break;
    }
    case AVAHI_SERVER_REGISTERING: emit self->registering(); break;
    case AVAHI_SERVER_FAILURE:
        self->failure_ = QString::fromUtf8(avahi_strerror(avahi_server_errno(s)));
        emit self->failed(self->failure_);
        break;
    case AVAHI_SERVER_INVALID: break;
    }
}

QCoro::Task<> awaitAvahiRunning()
{
    AvahiRuntime& runtime = AvahiRuntime::instance();
    runtime.server();
    // The state is tested again after each wait, since the server may have failed or been shut
    // down meanwhile.
    while (!runtime.isRunning()) {
        if (runtime.hasFailed()) {
            throw std::runtime_error("mDNS responder failed: " + runtime.failure().toStdString());
        }
        // Re-check at least every 250 ms; running() ends the wait at once.
        co_await nextSignal(&runtime, &AvahiRuntime::running, std::chrono::milliseconds(250));
    }
}

} // namespace pelu::dnssd
