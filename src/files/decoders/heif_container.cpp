/*
 * Reads the structure of a HEIF file without decoding pixels. readPrimary() finds the top-level
 * meta box, gathers its items, locations, references and properties in a Meta, and turns the
 * primary item, a single HEVC picture or a grid of them, into tiles with the transforms to apply.
 * nalUnits() then opens the file again and gathers one tile's bytes as length-prefixed NAL units.
 * Input that either of them refuses gives an empty result.
 */
#include "files/decoders/heif_container.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QFile>

namespace pelu::media_decoders::heif_container {

namespace {

// The meta box of a photo is a few kilobytes; anything near this is not one.
constexpr quint64 kMaxMetaBytes = 16 * 1024 * 1024;
// Rows and columns come from one byte plus one, so a grid could claim 256 x 256 = 65536 tiles.
constexpr int kMaxTiles = 4096;
// Extents in all of a file's location boxes; with zero-byte fields an extent costs no input.
constexpr quint64 kMaxExtents = 65536;

// The array of five holds four characters and the closing null, so a literal of another length
// does not compile. The first character lands in the top byte, which matches a type read by u32().
constexpr quint32 fourcc(const char (&s)[5])
{
    return (quint32(uchar(s[0])) << 24) | (quint32(uchar(s[1])) << 16) | (quint32(uchar(s[2])) << 8) | uchar(s[3]);
}

// Big-endian reads within one span; any read past its end marks the reader bad.
class Reader {
public:
    // Holds no bytes itself: the buffer must outlive the reader and its copies.
    Reader(const char* data, qsizetype size) : p_(reinterpret_cast<const uchar*>(data)), end_(p_ + size) {}
    explicit Reader(const QByteArray& bytes) : Reader(bytes.constData(), bytes.size()) {}

    bool ok() const { return ok_; }
    qsizetype left() const { return end_ - p_; }
    const char* pos() const { return reinterpret_cast<const char*>(p_); }

    // Width 0 gives 0 and reads nothing, which parseIloc() needs for absent fields. The bytes 01
    // 2C with width 2 give 1 * 256 + 44 = 300. A failed read moves to the end, so that loops over
    // left() stop as well.
    quint64 uint(int bytes)
    {
        if (bytes < 0 || bytes > 8 || left() < bytes) {
            ok_ = false;
            p_ = end_;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | *p_++;
        return v;
    }
    quint32 u8() { return quint32(uint(1)); }
    quint32 u16() { return quint32(uint(2)); }
    quint32 u32() { return quint32(uint(4)); }
    // A negative n is refused because callers cast unsigned 64-bit sizes, and a huge one arrives
    // negative.
    void skip(qsizetype n)
    {
        if (n < 0 || left() < n) {
            ok_ = false;
            p_ = end_;
            return;
        }
        p_ += n;
    }

private:
    const uchar* p_;
    const uchar* end_;
    bool ok_ = true;
};

struct Box {
    quint32 type = 0;
    Reader body{nullptr, 0};
};

// The next child box in `r`, or none at the end or on a malformed header.
std::optional<Box> nextBox(Reader& r)
{
    if (r.left() < 8)
        return std::nullopt;
    quint64 size = r.u32();
    const quint32 type = r.u32();
    qsizetype header = 8;
    // Size 1 announces a 64-bit size after the type; size 0 means up to the end of the parent.
    // There the 8 header bytes already read are added back: 20 bytes left make a box of 28 with a
    // body of 20.
    if (size == 1) {
        size = r.uint(8);
        header = 16;
    } else if (size == 0) {
        size = quint64(r.left()) + 8;
    }
    // Comparing with the header first keeps the unsigned subtraction from wrapping.
    if (!r.ok() || size < quint64(header) || size - header > quint64(r.left()))
        return std::nullopt;
    Box box{type, Reader(r.pos(), qsizetype(size - header))};
    // The parent moves on by the whole body, whatever the child's parser reads, so unknown boxes
    // are stepped over.
    r.skip(qsizetype(size - header));
    return box;
}

// Filled by iinf (type), iloc (place) and ipma (properties) in whatever order they come; an item
// that iinf does not name keeps type 0 and matches no known type.
struct Item {
    quint32 type = 0;
    int method = 0; // 0: file offsets, 1: idat
    quint64 baseOffset = 0;
    std::vector<Extent> extents;
    std::vector<int> properties; // 1-based indexes into ipco
};

// Owns copies of the property bodies and idat, because the buffer of the meta box ends with
// readMeta().
struct Meta {
    quint32 primary = 0;
    std::map<quint32, Item> items;
    std::map<quint32, std::vector<quint32>> dimg;           // grid item -> tiles
    std::vector<std::pair<quint32, QByteArray>> properties; // ipco, in order: type, body
    QByteArray idat;
    quint64 extents = 0; // read so far
};

bool parsePitm(Reader r, Meta& meta)
{
    const quint32 version = r.u8();
    r.skip(3);
    meta.primary = version == 0 ? r.u16() : r.u32();
    return r.ok();
}

bool parseIinf(Reader r, Meta& meta)
{
    const quint32 version = r.u8();
    r.skip(3);
    r.uint(version == 0 ? 2 : 4);
    while (auto infe = nextBox(r)) {
        if (infe->type != fourcc("infe"))
            continue;
        Reader b = infe->body;
        const quint32 v = b.u8();
        b.skip(3);
        // Entries before version 2 carry no four-character item type.
        if (v < 2)
            continue;
        const quint32 id = v == 2 ? b.u16() : b.u32();
        b.u16();
        const quint32 type = b.u32();
        if (!b.ok())
            return false;
        meta.items[id].type = type;
    }
    return r.ok();
}

bool parseIloc(Reader r, Meta& meta)
{
    const quint32 version = r.u8();
    r.skip(3);
    if (version > 2)
        return false;
    const quint32 sizes = r.u16();
    // Four field widths in four bits each: 0x4480 means 4-byte offsets, 4-byte lengths, 8-byte
    // bases and no index. A width above 8 makes uint() fail, which ends the loops.
    const int offsetSize = int(sizes >> 12), lengthSize = int((sizes >> 8) & 15);
    const int baseSize = int((sizes >> 4) & 15), indexSize = version > 0 ? int(sizes & 15) : 0;
    const quint32 count = version < 2 ? r.u16() : r.u32();
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        const quint32 id = version < 2 ? r.u16() : r.u32();
        int method = 0;
        if (version > 0)
            method = int(r.u16() & 15);
        r.u16(); // data reference
        Item& item = meta.items[id];
        item.method = method;
        item.baseOffset = r.uint(baseSize);
        const quint32 extents = r.u16();
        item.extents.clear();
        // The total never exceeds the limit, so the subtraction cannot wrap; checked before the
        // extents are read.
        if (extents > kMaxExtents - meta.extents)
            return false;
        meta.extents += extents;
        for (quint32 e = 0; e < extents && r.ok(); ++e) {
            r.uint(indexSize);
            Extent extent;
            extent.offset = r.uint(offsetSize);
            extent.length = r.uint(lengthSize);
            item.extents.push_back(extent);
        }
    }
    return r.ok();
}

bool parseIref(Reader r, Meta& meta)
{
    const quint32 version = r.u8();
    r.skip(3);
    const int idBytes = version == 0 ? 2 : 4;
    while (auto ref = nextBox(r)) {
        Reader b = ref->body;
        const quint32 from = quint32(b.uint(idBytes));
        const quint32 count = b.u16();
        std::vector<quint32> to;
        for (quint32 i = 0; i < count && b.ok(); ++i)
            to.push_back(quint32(b.uint(idBytes)));
        if (!b.ok())
            return false;
        // The order is kept, as it places the tiles in the grid. Other reference types are read,
        // and so checked, but not stored.
        if (ref->type == fourcc("dimg"))
            meta.dimg[from] = std::move(to);
    }
    return r.ok();
}

bool parseIprp(Reader r, Meta& meta)
{
    while (auto box = nextBox(r)) {
        if (box->type == fourcc("ipco")) {
            Reader c = box->body;
            // Unknown properties are stored too: ipma refers to them by position, and leaving one
            // out would shift the later ones.
            while (auto prop = nextBox(c))
                meta.properties.emplace_back(prop->type, QByteArray(prop->body.pos(), prop->body.left()));
        } else if (box->type == fourcc("ipma")) {
            Reader b = box->body;
            const quint32 version = b.u8();
            const quint32 flags = quint32(b.uint(3));
            const quint32 count = b.u32();
            for (quint32 i = 0; i < count && b.ok(); ++i) {
                const quint32 id = version < 1 ? b.u16() : b.u32();
                const quint32 n = b.u8();
                std::vector<int>& props = meta.items[id].properties;
                // The top bit is the essential flag, not part of the index: byte 0x83 is property
                // 3. Bit 0 of the flags chooses two-byte entries.
                for (quint32 a = 0; a < n && b.ok(); ++a)
                    props.push_back(int((flags & 1) ? (b.u16() & 0x7fff) : (b.u8() & 0x7f)));
            }
            if (!b.ok())
                return false;
        }
    }
    return true;
}

std::optional<Meta> readMeta(QFile& file)
{
    // Top-level boxes: only their headers are read until the meta box.
    const quint64 fileSize = quint64(file.size());
    quint64 at = 0;
    while (at + 8 <= fileSize) {
        if (!file.seek(qint64(at)))
            return std::nullopt;
        // Enough for both header forms. Fewer bytes may come back near the end of the file, which
        // matters just for a 64-bit size.
        const QByteArray head = file.read(16);
        Reader h(head);
        quint64 size = h.u32();
        const quint32 type = h.u32();
        quint64 header = 8;
        if (size == 1) {
            size = h.uint(8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        // A size of at least the header makes `at` grow by 8 or more per round, so the walk ends.
        if (!h.ok() || size < header || size > fileSize - at)
            return std::nullopt;
        if (type == fourcc("meta")) {
            if (size > kMaxMetaBytes)
                return std::nullopt;
            file.seek(qint64(at + header));
            const QByteArray body = file.read(qint64(size - header));
            if (quint64(body.size()) != size - header)
                return std::nullopt;
            Reader r(body);
            r.skip(4); // version and flags
            Meta meta;
            while (auto box = nextBox(r)) {
                bool ok = true;
                if (box->type == fourcc("pitm"))
                    ok = parsePitm(box->body, meta);
                else if (box->type == fourcc("iinf"))
                    ok = parseIinf(box->body, meta);
                else if (box->type == fourcc("iloc"))
                    ok = parseIloc(box->body, meta);
                else if (box->type == fourcc("iref"))
                    ok = parseIref(box->body, meta);
                else if (box->type == fourcc("iprp"))
                    ok = parseIprp(box->body, meta);
                else if (box->type == fourcc("idat"))
                    meta.idat = QByteArray(box->body.pos(), box->body.left());
                if (!ok)
                    return std::nullopt;
            }
            return meta;
        }
        at += size;
    }
    return std::nullopt;
}

// Gives the first match; the pointer goes into `meta` and lives no longer than it. Indexes count
// from 1, and 0 or one past the list is ignored.
const QByteArray* property(const Meta& meta, const Item& item, quint32 type)
{
    for (const int index : item.properties) {
        if (index >= 1 && size_t(index) <= meta.properties.size() && meta.properties[size_t(index) - 1].first == type)
            return &meta.properties[size_t(index) - 1].second;
    }
    return nullptr;
}

bool ispeOf(const Meta& meta, const Item& item, int* w, int* h)
{
    const QByteArray* ispe = property(meta, item, fourcc("ispe"));
    if (!ispe)
        return false;
    Reader r(*ispe);
    r.skip(4);
    const quint32 width = r.u32(), height = r.u32();
    if (!r.ok() || width == 0 || height == 0 || width > 65535 || height > 65535)
        return false;
    *w = int(width);
    *h = int(height);
    return true;
}

std::optional<CodedPicture> codedPicture(const Meta& meta, quint32 id)
{
    const auto it = meta.items.find(id);
    // Methods above 1 place the data inside another item, which is not followed here.
    if (it == meta.items.end() || it->second.type != fourcc("hvc1") || it->second.method > 1)
        return std::nullopt;
    const Item& item = it->second;
    const QByteArray* hvcC = property(meta, item, fourcc("hvcC"));
    CodedPicture picture;
    if (!hvcC || item.extents.empty() || !ispeOf(meta, item, &picture.width, &picture.height))
        return std::nullopt;
    picture.config = *hvcC;
    // Base offset and storage kind are folded into a copy of each extent, so nalUnits() needs no
    // Item: base 1000 and offset 24 give 1024. The range is checked there, against the file or
    // idat.
    for (Extent e : item.extents) {
        e.inIdat = item.method == 1;
        e.offset += item.baseOffset;
        picture.extents.push_back(e);
    }
    return picture;
}

// The crop of a clean-aperture box on a w x h picture, rounded as the decoder does.
std::optional<QRect> cleanAperture(const QByteArray& clap, int w, int h)
{
    Reader r(clap);
    qint64 v[8];
    // Four fractions: width, height, horizontal and vertical offset of the centre. Only the
    // numerators of the offsets, 4 and 6, are signed.
    for (int i = 0; i < 8; ++i)
        v[i] = (i == 4 || i == 6) ? qint64(qint32(r.u32())) : qint64(r.u32());
    if (!r.ok() || v[1] <= 0 || v[3] <= 0 || v[5] <= 0 || v[7] <= 0)
        return std::nullopt;
    const double cleanW = double(v[0]) / v[1], cleanH = double(v[2]) / v[3];
    // Centres are counted in pixel positions. For w = 100, clean width 50 and offset 0 the centre
    // is 49.5, so left is 49.5 - 24.5 = 25 and right 74, which is 50 columns.
    const double centreX = double(v[4]) / v[5] + (w - 1) / 2.0;
    const double centreY = double(v[6]) / v[7] + (h - 1) / 2.0;
    // lround takes halves away from zero: in the same picture a clean width of 51 gives 24.5 and
    // 74.5, thus 25 to 75.
    int left = int(std::lround(centreX - (cleanW - 1) / 2.0)), right = int(std::lround(centreX + (cleanW - 1) / 2.0));
    int top = int(std::lround(centreY - (cleanH - 1) / 2.0)), bottom = int(std::lround(centreY + (cleanH - 1) / 2.0));
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, w - 1);
    bottom = std::min(bottom, h - 1);
    if (left > right || top > bottom)
        return std::nullopt;
    // Both corners are inside a QRect built from points, so the width is right - left + 1.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

std::optional<PrimaryImage> readPrimary(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Meta> meta = readMeta(file);
    if (!meta)
        return std::nullopt;
    const auto primary = meta->items.find(meta->primary);
    if (primary == meta->items.end())
        return std::nullopt;
    PrimaryImage image;
    image.idat = meta->idat;
    const Item& item = primary->second;
    if (item.type == fourcc("hvc1")) {
        std::optional<CodedPicture> picture = codedPicture(*meta, meta->primary);
        if (!picture)
            return std::nullopt;
        image.width = picture->width;
        image.height = picture->height;
        image.tiles.push_back(std::move(*picture));
    } else if (item.type == fourcc("grid")) {
        // Its description is the item's own data: version, flags, rows - 1, columns - 1, size.
        if (item.method > 1 || item.extents.size() != 1 || item.extents[0].length > 64)
            return std::nullopt;
        QByteArray data;
        const quint64 offset = item.baseOffset + item.extents[0].offset;
        const quint64 length = item.extents[0].length;
        if (item.method == 1) {
            // Offset first, so that the subtraction cannot wrap.
            if (offset > quint64(meta->idat.size()) || length > quint64(meta->idat.size()) - offset)
                return std::nullopt;
            data = meta->idat.mid(qsizetype(offset), qsizetype(length));
        } else {
            if (!file.seek(qint64(offset)))
                return std::nullopt;
            data = file.read(qint64(length));
        }
        Reader r(data);
        r.u8();
        const quint32 flags = r.u8();
        // Stored less one: bytes 1 and 2 mean 2 rows and 3 columns, which need exactly 6
        // references in dimg.
        image.rows = int(r.u8()) + 1;
        image.columns = int(r.u8()) + 1;
        const int sizeBytes = (flags & 1) ? 4 : 2;
        const quint64 w = r.uint(sizeBytes), h = r.uint(sizeBytes);
        if (!r.ok() || w == 0 || h == 0 || w > 65535 || h > 65535 || image.rows * image.columns > kMaxTiles)
            return std::nullopt;
        image.width = int(w);
        image.height = int(h);
        const auto refs = meta->dimg.find(meta->primary);
        if (refs == meta->dimg.end() || refs->second.size() != size_t(image.rows * image.columns))
            return std::nullopt;
        for (const quint32 id : refs->second) {
            std::optional<CodedPicture> tile = codedPicture(*meta, id);
            if (!tile)
                return std::nullopt;
            image.tiles.push_back(std::move(*tile));
        }
        // Every tile has the first one's size, and together they cover the canvas.
        const CodedPicture& first = image.tiles.front();
        for (const CodedPicture& tile : image.tiles) {
            if (tile.width != first.width || tile.height != first.height)
                return std::nullopt;
        }
        // A canvas 4032 wide with 512-pixel tiles needs 8 columns (4096); 7 give 3584 and are
        // refused. Tiles may reach beyond the canvas.
        if (qint64(first.width) * image.columns < image.width || qint64(first.height) * image.rows < image.height)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The geometric properties, in their order of association.
    int w = image.width, h = image.height;
    // w and h follow the size step by step, since a crop applies to the picture as the earlier
    // steps left it. image.width and image.height keep the size before the transforms.
    for (const int index : item.properties) {
        if (index < 1 || size_t(index) > meta->properties.size())
            continue;
        const auto& [type, body] = meta->properties[size_t(index) - 1];
        if (type == fourcc("irot")) {
            if (body.isEmpty())
                return std::nullopt;
            // Quarter turns, 0 to 3; an odd number exchanges width and height, so 4000 x 3000
            // becomes 3000 x 4000.
            const int turns = uchar(body[0]) & 3;
            image.transforms.push_back({Transform::Rotate, turns, false, {}});
            if (turns % 2)
                std::swap(w, h);
        } else if (type == fourcc("imir")) {
            if (body.isEmpty())
                return std::nullopt;
            // Axis 0 exchanges top and bottom, 1 left and right (as libheif reads it).
            image.transforms.push_back({Transform::Mirror, 0, (uchar(body[0]) & 1) == 1, {}});
        } else if (type == fourcc("clap")) {
            const std::optional<QRect> crop = cleanAperture(body, w, h);
            if (!crop)
                return std::nullopt;
            image.transforms.push_back({Transform::Crop, 0, false, *crop});
            w = crop->width();
            h = crop->height();
        }
    }
    return image;
}

// The parameter sets go first, because a decoder needs them before the picture's units.
QByteArray nalUnits(const QString& path, const PrimaryImage& image, const CodedPicture& picture, quint64 maxBytes)
{
    QByteArray out;
    auto appendUnit = [&out](const char* data, quint32 size) {
        // The output has 4-byte big-endian lengths whatever width the file uses: 300 becomes 00 00
        // 01 2C.
        const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        out.append(length, 4);
        out.append(data, qsizetype(size));
    };
    // hvcC: 22 bytes of profile and sizes (the last two bits of byte 21 give the length size of
    // the picture's own NAL units), then arrays of parameter sets.
    Reader c(picture.config);
    c.skip(21);
    const int lengthSize = int(c.u8() & 3) + 1;
    const quint32 arrays = c.u8();
    for (quint32 a = 0; a < arrays && c.ok(); ++a) {
        c.u8();
        const quint32 count = c.u16();
        for (quint32 i = 0; i < count && c.ok(); ++i) {
            const quint32 size = c.u16();
            // Taken before the skip and used only if that succeeded, so a size past the end is not
            // copied.
            const char* data = c.pos();
            c.skip(size);
            if (c.ok())
                appendUnit(data, size);
        }
    }
    // The format allows lengths of 1, 2 and 4 bytes.
    if (!c.ok() || lengthSize == 3)
        return {};

    QByteArray coded;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A picture's extents hold no more than the file does (extents that read the same bytes again
    // would make a small file cost up to `maxBytes` for every tile).
    maxBytes = std::min(maxBytes, quint64(file.size()));
    quint64 total = 0;
    for (const Extent& e : picture.extents) {
        total += e.length;
        // Checked before the extent is read, so refused data costs no memory. Length 0, by which
        // the format means the whole source, is not supported.
        if (e.length == 0 || total > maxBytes)
            return {};
        if (e.inIdat) {
            if (e.offset > quint64(image.idat.size()) || e.length > quint64(image.idat.size()) - e.offset)
                return {};
            coded.append(image.idat.mid(qsizetype(e.offset), qsizetype(e.length)));
        } else {
            if (e.offset > quint64(file.size()) || e.length > quint64(file.size()) - e.offset ||
                !file.seek(qint64(e.offset)))
                return {};
            const QByteArray part = file.read(qint64(e.length));
            if (quint64(part.size()) != e.length)
                return {};
            coded.append(part);
        }
    }
    // Split only after joining, since a unit may run across two extents.
    Reader r(coded);
    while (r.left() > 0) {
        const quint64 size = r.uint(lengthSize);
        const char* data = r.pos();
        r.skip(qsizetype(size));
        // A unit cut short, or stray bytes too few for a length, refuses the whole picture.
        if (!r.ok())
            return {};
        appendUnit(data, quint32(size));
    }
    return out;
}

} // namespace pelu::media_decoders::heif_container
