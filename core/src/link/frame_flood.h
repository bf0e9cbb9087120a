// Frames of one link other than file data, counted per second: past the limit the link floods.
#pragma once

#include <QElapsedTimer>

namespace pelu::core {

class FrameFlood {
public:
    explicit FrameFlood(int perSecond) : perSecond_(perSecond) {}

    // Counts one frame; false once more than the limit came within one second.
    bool note()
    {
        if (!window_.isValid() || window_.elapsed() >= 1000) {
            window_.start();
            count_ = 0;
        }
        return ++count_ <= perSecond_;
    }
    int limit() const { return perSecond_; }

private:
    int perSecond_;
    int count_ = 0;
    QElapsedTimer window_;
};

} // namespace pelu::core
