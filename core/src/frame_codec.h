// Length-prefixed frames of the peer protocol: a 4-byte big-endian length, then one Frame.
#pragma once

#include <cstdint>

#include <QByteArray>

#include "wire/peer.pb.h"

namespace pelu::core {

// No frame may be longer than this; a larger announced length closes the link.
constexpr uint32_t kMaxFrameSize = 8u << 20;

QByteArray encodeFrame(const pelu_wire::Frame& frame);

class FrameReader {
public:
    enum class Result { NeedMore, Frame, TooLarge, Invalid };

    void feed(const QByteArray& bytes);
    // Takes the next whole frame out of the buffer. After TooLarge or Invalid the reader is
    // spent: the link is to be closed.
    Result next(pelu_wire::Frame* frame);
    qsizetype buffered() const { return buffer_.size() - offset_; }

private:
    QByteArray buffer_;
    qsizetype offset_ = 0;
    bool spent_ = false;
};

} // namespace pelu::core
