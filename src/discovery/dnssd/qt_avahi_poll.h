#pragma once

#include <avahi-common/watch.h>

namespace pelu::dnssd {

// An AvahiPoll that runs avahi's watches and timeouts on the Qt event loop of the thread that
// created it (QSocketNotifier for file descriptors, QTimer for timeouts).
class QtAvahiPoll {
public:
    QtAvahiPoll();
    ~QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }

private:
    AvahiPoll api_{};
};

} // namespace pelu::dnssd
