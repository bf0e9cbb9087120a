#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QRect>
#include <QString>

// A reader of the HEIF boxes that say how a file's primary image is coded: one HEVC picture or
// a grid of HEVC tiles, with the turns, mirrors and crop to apply. It hands out the coded bytes
// of one picture at a time, so a grid can be decoded tile by tile.
namespace pelu::media_decoders::heif_container {

// A geometric step, applied to the decoded picture in this order.
struct Transform {
    enum Kind { Rotate, Mirror, Crop } kind;
    int quarterTurns = 0;   // Rotate: counter-clockwise
    bool leftRight = false; // Mirror: true flips left and right, false top and bottom
    QRect crop;             // Crop: in the picture as it is before this step
};

struct Extent {
    bool inIdat = false;
    quint64 offset = 0;
    quint64 length = 0;
};

struct CodedPicture {
    QByteArray config; // the hvcC record
    std::vector<Extent> extents;
    int width = 0; // from its ispe
    int height = 0;
};

struct PrimaryImage {
    int width = 0; // the coded canvas, before any transform
    int height = 0;
    int columns = 1;
    int rows = 1;
    std::vector<CodedPicture> tiles; // row by row; one for a plain picture
    std::vector<Transform> transforms;
    QByteArray idat; // the meta box's own data, which extents may point into
};

// The primary image of a file of HEVC pictures, or none when the file holds something else
// (another codec, a derived or overlay image, data in another item) or is malformed.
std::optional<PrimaryImage> readPrimary(const QString& path);

// The NAL units of one picture (parameter sets first), each behind a 4-byte big-endian length;
// empty when they cannot be read. `maxBytes` and the file's size bound what is read.
QByteArray nalUnits(const QString& path, const PrimaryImage& image, const CodedPicture& picture,
                    quint64 maxBytes = quint64(256) * 1024 * 1024);

} // namespace pelu::media_decoders::heif_container
