// Length-prefixed frames of the peer protocol: a 4-byte big-endian length, then one Frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <QByteArray>

#include "common/device_names.h"
#include "wire/peer.pb.h"

namespace pelu::core {

// No frame may be longer than this; a larger announced length closes the link.
constexpr uint32_t kMaxFrameSize = 8u << 20;
// Before the peer's hello is accepted its frames are held to this (the hello is small).
constexpr uint32_t kMaxHelloFrameSize = 16u << 10;

// This device's own hello: its name at 4 bytes per code point, the other facts and the frame's
// own fields stay far below the limit before the hello.
static_assert(4 * kMaxOwnNameCodePoints + 1024 < int(kMaxHelloFrameSize));
static_assert(kMaxPeerNameBytes <= int(kMaxHelloFrameSize) / 8);

QByteArray encodeFrame(const pelu_wire::Frame& frame);
// Everything of a chunk frame but its data, which the caller writes right after (the data field
// goes last in the encoding; readers take fields in any order).
QByteArray encodeChunkHead(const pelu_wire::FileChunk& withoutData, size_t dataSize);

class FrameReader {
public:
    enum class Result { NeedMore, Frame, TooLarge, Invalid };

    void feed(const QByteArray& bytes);
    // Room for n more bytes at the end of the buffer, to be filled and then committed.
    char* prepare(qsizetype n);
    // The first n bytes of the prepared room now hold data.
    void commit(qsizetype n);
    // Takes the next whole frame out of the buffer. After TooLarge or Invalid the reader is
    // spent: the link is to be closed.
    Result next(pelu_wire::Frame* frame);
    qsizetype buffered() const { return buffer_.size() - offset_; }
    // Frees the frame buffer while nothing is in it (an idle link keeps no large buffer).
    void releaseIdle();
    // Bytes still missing for the next whole frame (at least 1 while its length is unknown).
    qsizetype missing() const;
    // Announced lengths above this are TooLarge (at most kMaxFrameSize).
    void setMaxFrameSize(uint32_t size) { maxFrame_ = std::min(size, kMaxFrameSize); }

    // Lets a chunk frame whose data field comes last take its data into a buffer of its own,
    // filled through dataRoom/commitData, instead of through the frame buffer.
    void setDirectData(bool on) { direct_ = on; }
    // Starts taking the buffered chunk frame's data directly once its head is in; true while
    // data of such a frame is outstanding.
    bool beginData();
    bool inData() const { return inData_; }
    // Room for the rest of the current chunk's data (n bytes).
    char* dataRoom(qsizetype* n);
    void commitData(qsizetype n);

private:
    void compact();
    void consumed(qsizetype n);
    void takeBufferedData();

    QByteArray buffer_;
    qsizetype offset_ = 0;
    qsizetype filled_ = 0;
    uint32_t maxFrame_ = kMaxFrameSize;
    bool spent_ = false;
    bool direct_ = false;
    bool inData_ = false;
    std::string meta_; // the chunk's fields but its data
    std::string data_;
    size_t dataFilled_ = 0;
};

} // namespace pelu::core
