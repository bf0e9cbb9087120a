#pragma once

#include <avahi-common/watch.h>

#include <QString>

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

// The sender's address of the mDNS datagram avahi is handling right now (what avahi reports
// from inside its handling came in it); empty outside of that.
QString mdnsPacketSource();

} // namespace pelu::dnssd
