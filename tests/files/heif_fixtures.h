/*
 * Builds HEIF files box by box, so tests can control the tiling, the sample depth and the
 * geometric steps exactly. writeHeifLayout() cuts an image into tiles, has codeHeifPicture() code
 * each distinct one through a temporary libheif file, and wraps the results in new boxes with
 * BoxWriter. Offsets into the picture data depend on the size of the boxes before it, so the meta
 * box is built twice. libheifDecoded() reads a file back through libheif, which gives tests a
 * reference picture to compare with.
 */
#pragma once

// HEIF files laid out as phones write them: a grid of HEVC tiles, turns, mirrors and crops. The
// pictures are coded by libheif one at a time; the boxes around them are written here.

#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "files_fixtures.h"

namespace pelu::test {

// Four quadrants (red, green / blue, white) so any turn or mirror shows.
inline QImage quadrantImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    // The new image has undefined pixels, so the four rectangles must cover all of it. The right
    // and bottom ones take the remainder of an odd size: a width of 5 splits into 2 and 3.
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::white);
    return image;
}

// Both parts are held without their box headers, ready to be copied unchanged into a new file.
struct CodedHeifPicture {
    QByteArray hvcC; // the box's payload
    QByteArray data; // the picture's NAL units as stored
};

// An RGB libheif image of `source` with 10-bit samples; null when it cannot be made.
inline heif_image* heifImage10Of(const QImage& source)
{
    const QImage src = source.convertToFormat(QImage::Format_RGB888);
    heif_image* image = nullptr;
    if (heif_image_create(src.width(), src.height(), heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &image)
            .code != heif_error_Ok)
        return nullptr;
    if (heif_image_add_plane(image, heif_channel_interleaved, src.width(), src.height(), 10).code != heif_error_Ok) {
        heif_image_release(image);
        return nullptr;
    }
    int stride = 0;
    uint8_t* data = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < src.height(); ++y) {
        // The stride counts bytes, so the row offset is added before the cast to 16-bit samples.
        auto* line = reinterpret_cast<uint16_t*>(data + y * stride);
        const uchar* from = src.constScanLine(y);
        // Stretches 0..255 over 0..1023, three samples per pixel: 0 stays 0, 128 becomes 513 and
        // 255 becomes 1023.
        for (int x = 0; x < src.width() * 3; ++x)
            line[x] = uint16_t(from[x] * 1023 / 255);
    }
    return image;
}

// One picture coded by libheif, taken out of the file it writes (one item: the hvcC box in the
// meta box, the picture alone in mdat).
inline std::optional<CodedHeifPicture> codeHeifPicture(const QImage& image, int bits = 8)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/p.heic";
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_image* picture = ok ? (bits > 8 ? heifImage10Of(image) : heifImageOf(image)) : nullptr;
    if (ok && picture) {
        setPhoneLikeCoding(encoder);
        ok = heif_context_encode_image(ctx, picture, encoder, nullptr, nullptr).code == heif_error_Ok &&
            heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    if (picture)
        heif_image_release(picture);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    QFile file(path);
    if (!ok || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Reads a big-endian 32-bit number. It does no bounds check, so the caller must know that four
    // bytes exist at `at`.
    auto u32 = [&bytes](qsizetype at) {
        return (quint32(uchar(bytes[at])) << 24) | (quint32(uchar(bytes[at + 1])) << 16) |
            (quint32(uchar(bytes[at + 2])) << 8) | quint32(uchar(bytes[at + 3]));
    };
    CodedHeifPicture coded;
    // Walks the top-level boxes, each starting with a 4-byte size that includes the header and a
    // 4-byte type.
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const quint32 size = u32(at);
        // A size below 8 cannot even cover the header, and a size of 0 would keep the loop in
        // place forever. The special sizes 0 (to the end of the file) and 1 (64-bit size) are
        // therefore refused, not interpreted.
        if (size < 8 || at + size > bytes.size())
            return std::nullopt;
        const QByteArray type = bytes.mid(at + 4, 4);
        if (type == "meta") {
            // The search finds the type field, not the start of the box: the size lies 4 bytes
            // before it and the payload starts 4 bytes after it. A size of 120 therefore gives 112
            // bytes of payload.
            const qsizetype box = bytes.indexOf("hvcC", at);
            if (box < 4 || box > at + size)
                return std::nullopt;
            coded.hvcC = bytes.mid(box + 4, qsizetype(u32(box - 4)) - 8);
        } else if (type == "mdat") {
            coded.data = bytes.mid(at + 8, size - 8);
        }
        at += size;
    }
    if (coded.hvcC.isEmpty() || coded.data.isEmpty())
        return std::nullopt;
    return coded;
}

// Geometric properties of the primary image, written in this order.
struct HeifStep {
    enum Kind { Rotate, Mirror, Crop } kind;
    int value = 0; // Rotate: counter-clockwise quarter turns; Mirror: the axis (0: top and bottom)
    QSize clean;   // Crop: the kept size, centred
};

// Appends big-endian numbers and nested boxes to one growing buffer. Callers never work out a box
// size themselves, because box() fills it in once the body has been written.
class BoxWriter {
public:
    QByteArray bytes;

    // Keeps only the low 8 bits, which lets the wider writers pass values unmasked: u16(0x1234)
    // writes 0x12, then 0x34.
    void u8(quint32 v) { bytes.append(char(v)); }
    void u16(quint32 v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(quint32 v)
    {
        u16(v >> 16);
        u16(v);
    }
    void raw(const QByteArray& b) { bytes.append(b); }
    // A box around what `body` writes.
    template <typename F> void box(const char* type, F body)
    {
        // Remembers a position rather than a pointer, because the appends in `body` may move the
        // buffer.
        const qsizetype at = bytes.size();
        u32(0);
        bytes.append(type, 4);
        body();
        // The size covers the 8 header bytes too. An ispe box has 8 bytes of header, 4 of version
        // and flags and 8 of content, so its placeholder becomes 0, 0, 0, 20.
        const quint32 size = quint32(bytes.size() - at);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(size >> (24 - 8 * i));
    }
    template <typename F> void fullBox(const char* type, int version, quint32 flags, F body)
    {
        box(type, [&] {
            // One byte of version and 24 bits of flags, the flags split into their top byte and
            // low 16 bits.
            u8(quint32(version));
            u8(flags >> 16);
            u16(flags);
            body();
        });
    }
};

// A HEIF of `image` as one picture (columns = rows = 1) or as a grid of tiles of `tile` size
// whose last row and column reach past the canvas, as phones write them, with `bits` per
// sample; identical tiles are coded once.
inline bool writeHeifLayout(const QString& path, const QImage& image, QSize tile = {},
                            const std::vector<HeifStep>& steps = {}, int bits = 8)
{
    const QSize canvas = image.size();
    if (!tile.isValid())
        tile = canvas;
    // Rounds up, so a partly filled last tile still counts: a canvas 100 wide with tiles of 64
    // needs (100 + 63) / 64 = 2 columns.
    const int columns = (canvas.width() + tile.width() - 1) / tile.width();
    const int rows = (canvas.height() + tile.height() - 1) / tile.height();
    // A single tile larger than the canvas still needs a grid, because the grid is what cuts the
    // picture down to the canvas size.
    const bool grid = columns * rows > 1 || tile != canvas;

    std::vector<CodedHeifPicture> coded;
    std::map<QByteArray, size_t> codedOf;
    std::vector<size_t> tiles;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            QImage part(tile, QImage::Format_RGB32);
            // Gives each pixel a defined value before drawing. The tile's raw bytes serve as the
            // lookup key below, so equal tiles must match in the area past the canvas too.
            part.fill(Qt::black);
            QPainter(&part).drawImage(0, 0, image.copy(QRect(QPoint(c * tile.width(), r * tile.height()), tile)));
            const QByteArray key(reinterpret_cast<const char*>(part.constBits()), part.sizeInBytes());
            auto it = codedOf.find(key);
            if (it == codedOf.end()) {
                std::optional<CodedHeifPicture> picture = codeHeifPicture(part, bits);
                if (!picture)
                    return false;
                coded.push_back(std::move(*picture));
                it = codedOf.emplace(key, coded.size() - 1).first;
            }
            // Tiles are listed row by row, each as an index into `coded`; repeated tiles share an
            // index.
            tiles.push_back(it->second);
        }
    }

    // Items: 1 is the primary image (the grid, or the only picture); tiles are 2 onwards.
    const quint32 primary = 1;
    auto tileId = [grid](size_t i) { return grid ? quint32(i + 2) : 1u; };
    QByteArray gridData;
    if (grid) {
        BoxWriter g;
        g.u8(0);
        g.u8(0);
        // Rows and columns are stored minus one in a byte each, so 2 rows by 3 columns becomes 1,
        // 2 and neither may exceed 256. The canvas size uses the 16-bit form, which limits each
        // side to 65535.
        g.u8(quint32(rows - 1));
        g.u8(quint32(columns - 1));
        g.u16(quint32(canvas.width()));
        g.u16(quint32(canvas.height()));
        gridData = g.bytes;
    }
    // Properties: one hvcC per coded picture, the tile size, the canvas size, then the steps.
    const int ispeTile = int(coded.size()) + 1, ispeCanvas = ispeTile + 1, firstStep = ispeCanvas + 1;

    // Builds the whole meta box for picture data starting at `mdatStart`. Its length must not
    // depend on that value, since the first call serves only to measure it; fixed 32-bit offsets
    // ensure this.
    auto meta = [&](quint32 mdatStart) {
        BoxWriter w;
        w.fullBox("meta", 0, 0, [&] {
            w.fullBox("hdlr", 0, 0, [&] {
                w.u32(0);
                w.raw("pict");
                w.u32(0);
                w.u32(0);
                w.u32(0);
                w.u8(0);
            });
            w.fullBox("pitm", 0, 0, [&] { w.u16(primary); });
            w.fullBox("iinf", 0, 0, [&] {
                w.u16(quint32(grid ? tiles.size() + 1 : 1));
                if (grid) {
                    w.fullBox("infe", 2, 0, [&] {
                        w.u16(primary);
                        w.u16(0);
                        w.raw("grid");
                        w.u8(0);
                    });
                }
                for (size_t i = 0; i < (grid ? tiles.size() : 1); ++i) {
                    // Flag 1 marks an item as hidden, so that readers show the grid and not its
                    // separate tiles.
                    w.fullBox("infe", 2, grid ? 1 : 0, [&] {
                        w.u16(tileId(i));
                        w.u16(0);
                        w.raw("hvc1");
                        w.u8(0);
                    });
                }
            });
            if (grid) {
                w.fullBox("iref", 0, 0, [&] {
                    w.box("dimg", [&] {
                        w.u16(primary);
                        w.u16(quint32(tiles.size()));
                        // The order of the references places the tiles: row by row from the top
                        // left, as `tiles` holds them. Repeated tiles still have item numbers of
                        // their own.
                        for (size_t i = 0; i < tiles.size(); ++i)
                            w.u16(tileId(i));
                    });
                });
            }
            w.box("iprp", [&] {
                w.box("ipco", [&] {
                    // The order of the boxes in ipco has to match the indexes worked out above,
                    // because ipma refers to them by position alone.
                    for (const CodedHeifPicture& p : coded)
                        w.box("hvcC", [&] { w.raw(p.hvcC); });
                    w.fullBox("ispe", 0, 0, [&] {
                        w.u32(quint32(tile.width()));
                        w.u32(quint32(tile.height()));
                    });
                    w.fullBox("ispe", 0, 0, [&] {
                        w.u32(quint32(canvas.width()));
                        w.u32(quint32(canvas.height()));
                    });
                    QSize size = canvas;
                    for (const HeifStep& s : steps) {
                        if (s.kind == HeifStep::Rotate) {
                            w.box("irot", [&] { w.u8(quint32(s.value)); });
                            if (s.value % 2)
                                size.transpose();
                        } else if (s.kind == HeifStep::Mirror) {
                            w.box("imir", [&] { w.u8(quint32(s.value)); });
                        } else {
                            w.box("clap", [&] {
                                // Each value is a numerator followed by a denominator, so a crop
                                // to 30 x 20 is written as 30/1, 20/1, 0/1, 0/1.
                                w.u32(quint32(s.clean.width()));
                                w.u32(1);
                                w.u32(quint32(s.clean.height()));
                                w.u32(1);
                                w.u32(0); // centred: no offsets
                                w.u32(1);
                                w.u32(0);
                                w.u32(1);
                            });
                            size = s.clean;
                        }
                    }
                });
                w.fullBox("ipma", 0, 0, [&] {
                    const size_t pictures = grid ? tiles.size() : 1;
                    w.u32(quint32(pictures + (grid ? 1 : 0)));
                    auto stepIndexes = [&] {
                        // The top bit marks a property as essential: a reader that does not know
                        // it must not show the image. That leaves 7 bits for the index, so it can
                        // go up to 127.
                        for (size_t s = 0; s < steps.size(); ++s)
                            w.u8(quint32(firstStep + int(s)) | 0x80);
                    };
                    if (grid) {
                        w.u16(primary);
                        w.u8(quint32(1 + steps.size()));
                        w.u8(quint32(ispeCanvas));
                        stepIndexes();
                    }
                    for (size_t i = 0; i < pictures; ++i) {
                        w.u16(tileId(i));
                        // This count must match the indexes that follow. A tile has its hvcC and
                        // size only, since the steps belong to the grid; a lone picture carries
                        // the steps itself.
                        w.u8(grid ? 2 : quint32(2 + steps.size()));
                        w.u8(quint32(tiles[i] + 1) | 0x80);
                        w.u8(quint32(grid ? ispeTile : ispeCanvas));
                        if (!grid)
                            stepIndexes();
                    }
                });
            });
            // Version 1: the grid's description lives in idat, as phones store it.
            w.fullBox("iloc", 1, 0, [&] {
                // Offsets and lengths take 4 bytes each, matching the u32 calls below; the next
                // byte leaves out base offsets and extent indexes.
                w.u8(0x44);
                w.u8(0x00);
                w.u16(quint32(grid ? tiles.size() + 1 : 1));
                if (grid) {
                    w.u16(primary);
                    // Method 1 counts offsets from the start of the idat content, so the grid's
                    // offset is 0. The pictures use method 0, which counts from the start of the
                    // file.
                    w.u16(1);
                    w.u16(0);
                    w.u16(1);
                    w.u32(0);
                    w.u32(quint32(gridData.size()));
                }
                quint32 offset = mdatStart;
                std::vector<quint32> offsets;
                // Lays the pictures end to end: with a start of 400 and sizes 100 and 50, the
                // offsets are 400 and 500. Tiles that share a coded picture point at the same
                // bytes.
                for (const CodedHeifPicture& p : coded) {
                    offsets.push_back(offset);
                    offset += quint32(p.data.size());
                }
                for (size_t i = 0; i < (grid ? tiles.size() : 1); ++i) {
                    w.u16(tileId(i));
                    w.u16(0);
                    w.u16(0);
                    w.u16(1);
                    w.u32(offsets[tiles[i]]);
                    w.u32(quint32(coded[tiles[i]].data.size()));
                }
            });
            if (grid)
                w.box("idat", [&] { w.raw(gridData); });
        });
        return w.bytes;
    };

    BoxWriter file;
    file.box("ftyp", [&] {
        file.raw("heic");
        file.u32(0);
        file.raw("mif1");
        file.raw("heic");
    });
    // The data begins after ftyp, meta and the 8-byte header of mdat. With 24 bytes of ftyp and
    // 500 of meta, that is 532.
    const quint32 mdatStart = quint32(file.bytes.size() + meta(0).size() + 8);
    file.raw(meta(mdatStart));
    // The pictures must be written in the order in which iloc added up their sizes.
    file.box("mdat", [&] {
        for (const CodedHeifPicture& p : coded)
            file.raw(p.data);
    });
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file.bytes) == file.bytes.size();
}

// The primary image as libheif decodes it, with every step applied; null when it cannot.
inline QImage libheifDecoded(const QString& path)
{
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    QImage out;
    // The chain stops at the first failure and leaves the later pointers null, which the releases
    // below check for.
    if (heif_context_read_from_file(ctx, QFile::encodeName(path).constData(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        // The QImage only wraps libheif's memory, using its stride because rows may be padded. The
        // deep copy keeps the result valid after the image is released.
        out = QImage(data, heif_image_get_width(image, heif_channel_interleaved),
                     heif_image_get_height(image, heif_channel_interleaved), stride, QImage::Format_RGB888)
                  .copy();
    }
    if (image)
        heif_image_release(image);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

} // namespace pelu::test
