#include "frame_codec.h"

namespace pelu::core {

QByteArray encodeFrame(const pelu_wire::Frame& frame)
{
    const size_t size = frame.ByteSizeLong();
    QByteArray out(static_cast<qsizetype>(4 + size), Qt::Uninitialized);
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    p[0] = static_cast<uint8_t>(size >> 24);
    p[1] = static_cast<uint8_t>(size >> 16);
    p[2] = static_cast<uint8_t>(size >> 8);
    p[3] = static_cast<uint8_t>(size);
    frame.SerializeWithCachedSizesToArray(p + 4);
    return out;
}

void FrameReader::feed(const QByteArray& bytes)
{
    if (spent_)
        return;
    // Drop what was consumed before the buffer grows again.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.remove(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes);
}

FrameReader::Result FrameReader::next(pelu_wire::Frame* frame)
{
    if (spent_)
        return Result::Invalid;
    if (buffered() < 4)
        return Result::NeedMore;
    const auto* p = reinterpret_cast<const uint8_t*>(buffer_.constData() + offset_);
    const uint32_t size = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    if (size > kMaxFrameSize) {
        spent_ = true;
        return Result::TooLarge;
    }
    if (buffered() < 4 + static_cast<qsizetype>(size))
        return Result::NeedMore;
    // A frame whose body this side does not know parses with no body; callers skip it.
    const bool ok = frame->ParseFromArray(p + 4, static_cast<int>(size));
    offset_ += 4 + size;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    if (!ok) {
        spent_ = true;
        return Result::Invalid;
    }
    return Result::Frame;
}

} // namespace pelu::core
