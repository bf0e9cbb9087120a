// The frame reader takes the same frames whether chunk data goes through the frame buffer or
// straight into a buffer of its own, whatever pieces the bytes come in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "frame_codec.h"

using pelu::core::encodeChunkHead;
using pelu::core::encodeFrame;
using pelu::core::FrameReader;

namespace {

std::string pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7);
    return s;
}

pelu_wire::FileChunk chunk(uint64_t fileId, size_t dataSize, bool last)
{
    pelu_wire::FileChunk c;
    c.set_transferid(77);
    c.set_fileid(fileId);
    c.set_offset(fileId * 1000);
    c.set_data(pattern(dataSize, static_cast<char>(fileId)));
    if (last) {
        c.set_last(true);
        c.set_digest(std::string(16, 'd'));
    }
    return c;
}

// What the sender puts on the wire: the head, then the data.
QByteArray chunkAsSent(const pelu_wire::FileChunk& c)
{
    pelu_wire::FileChunk head = c;
    head.clear_data();
    return encodeChunkHead(head, c.data().size()) + QByteArray::fromStdString(c.data());
}

// Plain encoding: the fields in number order, so the data is not the last field.
QByteArray chunkAsEncoded(const pelu_wire::FileChunk& c)
{
    pelu_wire::Frame f;
    *f.mutable_chunk() = c;
    return encodeFrame(f);
}

std::vector<pelu_wire::Frame> sample(QByteArray* wire)
{
    std::vector<pelu_wire::Frame> frames;
    auto addChunk = [&](const pelu_wire::FileChunk& c, bool asSent) {
        pelu_wire::Frame f;
        *f.mutable_chunk() = c;
        frames.push_back(f);
        wire->append(asSent ? chunkAsSent(c) : chunkAsEncoded(c));
    };
    pelu_wire::Frame beat;
    beat.mutable_heartbeat()->set_sequence(3);
    frames.push_back(beat);
    wire->append(encodeFrame(beat));
    addChunk(chunk(1, 300 * 1024, false), true);
    addChunk(chunk(2, 70 * 1024, true), true); // smaller than the buffer handed back
    addChunk(chunk(3, 0, true), true);
    addChunk(chunk(4, 40 * 1024, true), false);
    addChunk(chunk(5, 5, false), true);
    frames.push_back(beat);
    wire->append(encodeFrame(beat));
    addChunk(chunk(6, 256 * 1024, true), true);
    return frames;
}

struct Feeding {
    const char* name;
    bool direct;
    bool intoRoom; // data read straight into the reader's room, as the link does
    qsizetype piece;
    bool takesDirectly; // some chunk data went into the room
};

class FrameReaderFeeding : public testing::TestWithParam<Feeding> {};

TEST_P(FrameReaderFeeding, YieldsTheFramesThatWereSent)
{
    const Feeding& p = GetParam();
    QByteArray wire;
    const std::vector<pelu_wire::Frame> sent = sample(&wire);
    FrameReader reader;
    reader.setDirectData(p.direct);
    pelu_wire::Frame frame; // one object for all, as the link keeps it
    std::vector<std::string> got;
    qsizetype at = 0;
    bool tookDirectly = false;
    while (got.size() < sent.size()) {
        const FrameReader::Result r = reader.next(&frame);
        if (r == FrameReader::Result::Frame) {
            got.push_back(frame.SerializeAsString());
            if (frame.has_chunk()) // as the engine does: a used buffer back in exchange
                frame.mutable_chunk()->mutable_data()->assign(512 * 1024, 'x');
            continue;
        }
        ASSERT_EQ(r, FrameReader::Result::NeedMore);
        ASSERT_LT(at, wire.size()) << "frames missing at the end of the bytes";
        const qsizetype n = std::min(p.piece, wire.size() - at);
        if (p.intoRoom && reader.inData()) {
            qsizetype room = 0;
            char* into = reader.dataRoom(&room);
            const qsizetype take = std::min(room, n);
            std::memcpy(into, wire.constData() + at, static_cast<size_t>(take));
            reader.commitData(take);
            at += take;
            tookDirectly = true;
        } else {
            char* into = reader.prepare(n);
            std::memcpy(into, wire.constData() + at, static_cast<size_t>(n));
            reader.commit(n);
            at += n;
            if (p.intoRoom)
                reader.beginData();
        }
    }
    EXPECT_EQ(at, wire.size());
    EXPECT_EQ(reader.buffered(), 0);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(got[i], sent[i].SerializeAsString()) << "frame " << i;
    EXPECT_EQ(tookDirectly, p.takesDirectly);
}

INSTANTIATE_TEST_SUITE_P(, FrameReaderFeeding,
                         testing::Values(Feeding{"ByteByByte", true, false, 1, false},
                                         Feeding{"OddPieces", true, false, 1237, false},
                                         Feeding{"Records", true, true, 16 * 1024, true},
                                         Feeding{"SmallReads", true, true, 333, true},
                                         // Whole frames are parsed from the frame buffer.
                                         Feeding{"AllAtOnce", true, true, 1 << 30, false},
                                         Feeding{"FrameBufferOnly", false, true, 16 * 1024, false}),
                         pelu::test::CaseName());

struct BadHead {
    const char* name;
    QByteArray bytes;
    FrameReader::Result result;
};

QByteArray lengthPrefixed(const QByteArray& body)
{
    QByteArray out(4, '\0');
    const auto n = static_cast<uint32_t>(body.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + body;
}

class FrameReaderBadHead : public testing::TestWithParam<BadHead> {};

// The direct path judges a chunk as a whole parse would: the last byte comes on its own, so the
// reader sees the head while the frame is still incomplete.
TEST_P(FrameReaderBadHead, IsJudgedAsByAWholeParse)
{
    const BadHead& p = GetParam();
    for (const bool direct : {false, true}) {
        FrameReader reader;
        reader.setDirectData(direct);
        pelu_wire::Frame frame;
        reader.feed(p.bytes.left(p.bytes.size() - 1));
        EXPECT_EQ(reader.next(&frame), FrameReader::Result::NeedMore);
        reader.feed(p.bytes.right(1));
        EXPECT_EQ(reader.next(&frame), p.result) << (direct ? "direct" : "frame buffer");
    }
}

// 0x4a: the chunk field of a frame; 0x22: the data field of a chunk.
INSTANTIATE_TEST_SUITE_P(
    , FrameReaderBadHead,
    testing::Values(
        BadHead{"DataLastAfterOtherFields", lengthPrefixed(QByteArray::fromHex("4a080801280122020102")),
                FrameReader::Result::Frame},
        // Field number 0 before the data: walkable, but no valid chunk.
        BadHead{"FieldNumberZero", lengthPrefixed(QByteArray::fromHex("4a06020022020102")),
                FrameReader::Result::Invalid},
        // A field of wire type 7 before the data.
        BadHead{"UnknownWireType", lengthPrefixed(QByteArray::fromHex("4a050f22020102")), FrameReader::Result::Invalid},
        // A length before the data that runs past the frame.
        BadHead{"FieldPastTheFrame", lengthPrefixed(QByteArray::fromHex("4a06327f22020102")),
                FrameReader::Result::Invalid},
        // Data that claims more bytes than its chunk holds.
        BadHead{"DataPastTheChunk", lengthPrefixed(QByteArray::fromHex("4a0408012205")), FrameReader::Result::Invalid},
        // A chunk that claims more than the frame holds.
        BadHead{"ChunkPastTheFrame", lengthPrefixed(QByteArray::fromHex("4a09080122020102")),
                FrameReader::Result::Invalid},
        // A huge data length that would wrap around.
        BadHead{"WrappingLength", lengthPrefixed(QByteArray::fromHex("4a0d080122ffffffffffffffffff01")),
                FrameReader::Result::Invalid}),
    pelu::test::CaseName());

} // namespace
