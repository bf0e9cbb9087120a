/*
 * Encodes peer frames and cuts the received byte stream back into them. Bytes enter through feed()
 * or prepare() and commit(), and next() takes whole frames off the front. With direct data on,
 * beginData() reads a chunk's head by hand and switches the reader to a second mode: the data then
 * fills data_ through dataRoom() and commitData(), and next() joins it with the parsed head. A bad
 * frame spends the reader for good, after which feed() drops its input and next() keeps returning
 * Invalid.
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
    // Relies on the sizes that ByteSizeLong() cached above, so the frame must not change in
    // between.
    frame.SerializeWithCachedSizesToArray(p + 4);
    return out;
}

namespace {

// Writes seven bits at a time, lowest first, with the top bit set on all but the last byte: 300
// becomes ac 02. The caller provides the room, which varintSize() tells beforehand.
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

// The lengths must count the data that is not here yet, so the caller has to send exactly dataSize
// bytes next. With 10 bytes of other fields and 300 of data, chunkSize is 313, frameSize 316 and
// the head 20 bytes; 20 + 300 equals the 4-byte prefix plus 316.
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
    // The head has already left the buffer, so only data bytes are outstanding.
    if (inData_)
        return static_cast<qsizetype>(data_.size() - dataFilled_);
    if (buffered() < 4)
        return 4 - buffered();
    const uint32_t size = lengthAt(buffer_.constData() + offset_);
    if (size > maxFrame_)
        return 0; // next() reports it
    // With 6 bytes buffered of a frame of size 10, 8 are missing.
    return std::max<qsizetype>(0, 4 + static_cast<qsizetype>(size) - buffered());
}

void FrameReader::compact()
{
    // Drop what was consumed before the buffer grows again.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        // Waiting until about half the buffer is consumed means a removal moves roughly no more
        // bytes than it drops, so many small frames do not each shift the rest.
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

// The room counts as buffered until commit() trims it, so commit() must come before next() or any
// other read. The pointer is good only until the buffer changes again.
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
    // Cuts off the unused room; a negative n, as from a failed read, adds nothing.
    buffer_.resize(filled_ + std::max<qsizetype>(n, 0));
}

FrameReader::Result FrameReader::next(pelu_wire::Frame* frame)
{
    if (spent_)
        return Result::Invalid;
    if (inData_) {
        takeBufferedData();
        if (dataFilled_ < data_.size())
            return Result::NeedMore;
        inData_ = false;
        std::string filled;
        filled.swap(data_);
        // The buffer the frame's last chunk was given back is the next one to fill.
        if (frame->has_chunk())
            data_.swap(*frame->mutable_chunk()->mutable_data());
        frame->Clear();
        pelu_wire::FileChunk* chunk = frame->mutable_chunk();
        // Parsing clears the chunk first, so the data can only be swapped in afterwards.
        if (!chunk->ParseFromString(meta_)) {
            spent_ = true;
            return Result::Invalid;
        }
        chunk->mutable_data()->swap(filled);
        return Result::Frame;
    }
    if (buffered() < 4)
        return Result::NeedMore;
    const auto* p = reinterpret_cast<const uint8_t*>(buffer_.constData() + offset_);
    const uint32_t size = lengthAt(buffer_.constData() + offset_);
    if (size > maxFrame_) {
        spent_ = true;
        return Result::TooLarge;
    }
    if (buffered() < 4 + static_cast<qsizetype>(size)) {
        // Once beginData() succeeds, the nested call takes the data branch above. It answers
        // NeedMore, because the end of this frame has not arrived.
        if (direct_ && beginData())
            return next(frame);
        return Result::NeedMore;
    }
    // A frame whose body this side does not know parses with no body; callers skip it.
    const bool ok = frame->ParseFromArray(p + 4, static_cast<int>(size));
    // Comes after the parse, because p points into the buffer that this may reset.
    consumed(4 + size);
    if (!ok) {
        spent_ = true;
        return Result::Invalid;
    }
    return Result::Frame;
}

void FrameReader::releaseIdle()
{
    // data_ is not freed here; its allocation stays for the next chunk.
    if (buffered() == 0 && !inData_) {
        buffer_ = QByteArray();
        offset_ = 0;
        filled_ = 0;
    }
}

void FrameReader::consumed(qsizetype n)
{
    offset_ += n;
    if (offset_ == buffer_.size()) {
        // Keeps the allocation for the next frame.
        buffer_.resize(0);
        offset_ = 0;
    }
}

namespace {

// A varint at *at within size bytes; false when it is cut off or too long.
bool readVarint(const uint8_t* p, uint64_t size, uint64_t* at, uint64_t* value)
{
    // Ten bytes at most are read, enough for 64 bits. On failure *at has still moved, so callers
    // give up rather than go on from it.
    uint64_t v = 0;
    for (int shift = 0; shift < 64 && *at < size; shift += 7) {
        const uint8_t b = p[(*at)++];
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Fields of a chunk before its data are small; a head longer than this takes the usual path.
constexpr uint64_t kMaxChunkHead = 1024;

} // namespace

bool FrameReader::beginData()
{
    if (inData_)
        return true;
    // Five bytes are the length prefix and the first body byte, which is read below without a
    // further check.
    if (spent_ || !direct_ || buffered() < 5)
        return false;
    const auto* frame = reinterpret_cast<const uint8_t*>(buffer_.constData() + offset_);
    const uint32_t size = lengthAt(buffer_.constData() + offset_);
    if (size > maxFrame_)
        return false;
    const auto* body = frame + 4;
    // Bytes of a following frame may be buffered too; this keeps the parse inside the current one.
    const uint64_t have = std::min<uint64_t>(static_cast<uint64_t>(buffered() - 4), size);
    constexpr uint8_t kChunkTag = (9 << 3) | 2; // Frame.chunk
    constexpr uint64_t kDataTag = (4 << 3) | 2; // FileChunk.data
    uint64_t at = 0;
    uint64_t chunkSize = 0;
    if (body[at++] != kChunkTag || !readVarint(body, have, &at, &chunkSize) || at + chunkSize != size)
        return false; // not a frame that is one chunk and nothing else
    const uint64_t metaStart = at;
    while (at < have && at - metaStart < kMaxChunkHead) {
        const uint64_t fieldStart = at;
        uint64_t tag = 0;
        uint64_t length = 0;
        if (!readVarint(body, have, &at, &tag))
            return false;
        if (tag == kDataTag) {
            // Testing length against size first keeps the sum from wrapping around on a huge
            // varint.
            if (!readVarint(body, have, &at, &length) || length > size || at + length != size)
                return false; // the data is not the chunk's last field
            // These are the fields between the chunk's length and the data tag, a valid FileChunk
            // encoding by themselves, which next() parses once the data is complete.
            meta_.assign(reinterpret_cast<const char*>(body + metaStart), fieldStart - metaStart);
            // A buffer that held a chunk before keeps its size: no bytes are cleared here.
            data_.resize(length);
            dataFilled_ = 0;
            inData_ = true;
            // Drops the prefix, both tags, both lengths and the other fields, so the buffer now
            // starts at the data. The pointers into it are not used after this.
            consumed(static_cast<qsizetype>(4 + at));
            takeBufferedData();
            return true;
        }
        // Skips a field by its protobuf wire type: varint, eight bytes, length-delimited or four
        // bytes. The skip may pass the bytes received so far, which ends the loop, but not the end
        // of the frame.
        switch (tag & 7) {
        case 0:
            if (!readVarint(body, have, &at, &length))
                return false;
            break;
        case 1: at += 8; break;
        case 2:
            if (!readVarint(body, have, &at, &length) || length > size)
                return false;
            at += length;
            break;
        case 5: at += 4; break;
        default: return false;
        }
        if (at > size)
            return false;
    }
    // The data tag is not in yet or the head is too long. Nothing was consumed or changed, so a
    // later call can try again, or next() parses the frame whole once it is complete.
    return false;
}

// Copies no more than the chunk still lacks: with 100 bytes missing and 130 buffered, 30 stay for
// the next frame.
void FrameReader::takeBufferedData()
{
    const auto n = std::min<qsizetype>(buffered(), static_cast<qsizetype>(data_.size() - dataFilled_));
    if (n <= 0)
        return;
    std::memcpy(data_.data() + dataFilled_, buffer_.constData() + offset_, static_cast<size_t>(n));
    dataFilled_ += static_cast<size_t>(n);
    consumed(n);
}

// Outside a chunk's data the room is 0 bytes and the pointer must not be written to.
char* FrameReader::dataRoom(qsizetype* n)
{
    *n = inData_ ? static_cast<qsizetype>(data_.size() - dataFilled_) : 0;
    return data_.data() + dataFilled_;
}

void FrameReader::commitData(qsizetype n)
{
    // n must not exceed the room dataRoom() reported. The chunk is finished only by the next()
    // call that follows the last byte.
    dataFilled_ += static_cast<size_t>(std::max<qsizetype>(n, 0));
}

} // namespace pelu::core
