/*
 * Turns protobuf frames into bytes with a four-byte big-endian length in front, and back again
 * from a stream that arrives in arbitrary pieces. The reader takes bytes through feed(), or
 * through prepare() and commit() to have them written straight into its buffer, and next() is then
 * called until it says NeedMore. An oversized or unparsable frame spends the reader for good,
 * since the stream can no longer be relied on.
 */
#include "frame_codec.h"

#include <cstring>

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
    // Uses the sizes cached by ByteSizeLong() above, so the frame must not change in between.
    frame.SerializeWithCachedSizesToArray(p + 4);
    return out;
}

namespace {

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
// AC 02.
size_t putVarint(uint8_t* out, uint64_t v)
{
    size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<uint8_t>(v);
    return n;
}

size_t varintSize(uint64_t v)
{
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

} // namespace

// Builds everything up to the data, so the caller can send dataSize bytes right after it without
// copying them into a message. With 5 bytes of meta and 300 of data, the chunk is 5+1+2+300 = 308,
// the frame 1+2+308 = 311 and the head 15 bytes; 15+300 equals 4+311.
QByteArray encodeChunkHead(const pelu_wire::FileChunk& withoutData, size_t dataSize)
{
    const std::string meta = withoutData.SerializeAsString();
    constexpr uint8_t kDataTag = (4 << 3) | 2;  // FileChunk.data
    constexpr uint8_t kChunkTag = (9 << 3) | 2; // Frame.chunk
    const size_t chunkSize = meta.size() + 1 + varintSize(dataSize) + dataSize;
    const size_t frameSize = 1 + varintSize(chunkSize) + chunkSize;
    QByteArray head(static_cast<qsizetype>(4 + 1 + varintSize(chunkSize) + meta.size() + 1 + varintSize(dataSize)),
                    Qt::Uninitialized);
    auto* p = reinterpret_cast<uint8_t*>(head.data());
    p[0] = static_cast<uint8_t>(frameSize >> 24);
    p[1] = static_cast<uint8_t>(frameSize >> 16);
    p[2] = static_cast<uint8_t>(frameSize >> 8);
    p[3] = static_cast<uint8_t>(frameSize);
    size_t at = 4;
    p[at++] = kChunkTag;
    at += putVarint(p + at, chunkSize);
    std::memcpy(p + at, meta.data(), meta.size());
    at += meta.size();
    p[at++] = kDataTag;
    putVarint(p + at, dataSize);
    return head;
}

namespace {

uint32_t lengthAt(const char* at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

qsizetype FrameReader::missing() const
{
    if (buffered() < 4)
        return 4 - buffered();
    const uint32_t size = lengthAt(buffer_.constData() + offset_);
    if (size > maxFrame_)
        return 0; // next() reports it
    // With a length of 10 and 6 bytes buffered, 8 are still missing.
    return std::max<qsizetype>(0, 4 + static_cast<qsizetype>(size) - buffered());
}

void FrameReader::compact()
{
    // Drop what was consumed before the buffer grows again.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.remove(0, offset_);
        offset_ = 0;
    }
}

void FrameReader::feed(const QByteArray& bytes)
{
    if (spent_)
        return;
    compact();
    buffer_.append(bytes);
}

// The pointer holds only until the buffer next changes; commit() must follow with the count really
// written.
char* FrameReader::prepare(qsizetype n)
{
    compact();
    filled_ = buffer_.size();
    if (buffer_.capacity() < filled_ + n)
        buffer_.reserve(std::max(filled_ + n, buffer_.capacity() * 2));
    // Grows within the reserved capacity, so the bytes are not zeroed or moved again.
    buffer_.resize(filled_ + n);
    return buffer_.data() + filled_;
}

void FrameReader::commit(qsizetype n)
{
    // Cuts off the unwritten tail; a negative count, as from a failed read, keeps nothing.
    buffer_.resize(filled_ + std::max<qsizetype>(n, 0));
}

FrameReader::Result FrameReader::next(pelu_wire::Frame* frame)
{
    if (spent_)
        return Result::Invalid;
    if (buffered() < 4)
        return Result::NeedMore;
    const auto* p = reinterpret_cast<const uint8_t*>(buffer_.constData() + offset_);
    const uint32_t size = lengthAt(buffer_.constData() + offset_);
    // Checked before waiting for the body, so a huge length is refused on its four bytes alone.
    if (size > maxFrame_) {
        spent_ = true;
        return Result::TooLarge;
    }
    if (buffered() < 4 + static_cast<qsizetype>(size))
        return Result::NeedMore;
    // A frame whose body this side does not know parses with no body; callers skip it.
    const bool ok = frame->ParseFromArray(p + 4, static_cast<int>(size));
    offset_ += 4 + size;
    if (offset_ == buffer_.size()) {
        // Keeps the allocation for the next frame.
        buffer_.resize(0);
        offset_ = 0;
    }
    if (!ok) {
        spent_ = true;
        return Result::Invalid;
    }
    return Result::Frame;
}

} // namespace pelu::core
