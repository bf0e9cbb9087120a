// libFuzzer target for the HEIF box reader of the decoder plugin. The input is a whole file, read
// as the plugin reads a received picture: its layout and steps, then every picture's NAL units.
// Besides what the sanitizers catch, it stops on a result the plugin would misuse: a tile list
// that does not match the grid, a crop outside its picture, units whose lengths do not add up or
// that hold more than the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "files/decoders/heif_container.h"

namespace hc = pelu::media_decoders::heif_container;

namespace {

QTemporaryDir* folder = nullptr;
QString inputPath;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "heif_container: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

void checkLayout(const hc::PrimaryImage& image)
{
    check(image.width > 0 && image.height > 0 && image.width <= 65535 && image.height <= 65535, "canvas size");
    check(image.columns >= 1 && image.rows >= 1, "grid size");
    check(image.tiles.size() == size_t(image.columns) * size_t(image.rows), "tiles do not match the grid");
    const hc::CodedPicture& first = image.tiles.front();
    for (const hc::CodedPicture& tile : image.tiles) {
        check(tile.width == first.width && tile.height == first.height, "tiles of different sizes");
        check(!tile.extents.empty(), "tile without data");
    }
    check(qint64(first.width) * image.columns >= image.width && qint64(first.height) * image.rows >= image.height,
          "tiles do not cover the canvas");
    // Each step in the picture as the steps before it left it.
    int w = image.width, h = image.height;
    for (const hc::Transform& t : image.transforms) {
        switch (t.kind) {
        case hc::Transform::Rotate:
            check(t.quarterTurns >= 0 && t.quarterTurns < 4, "turn");
            if (t.quarterTurns % 2)
                std::swap(w, h);
            break;
        case hc::Transform::Mirror: break;
        case hc::Transform::Crop:
            check(!t.crop.isEmpty() && QRect(0, 0, w, h).contains(t.crop), "crop outside its picture");
            w = t.crop.width();
            h = t.crop.height();
            break;
        default: fail("step kind");
        }
    }
}

// Length-prefixed units that end exactly at the end. Their bytes come from the hvcC box and from
// the picture's extents, which hold no more than the file.
void checkUnits(const QByteArray& units, const hc::CodedPicture& picture, size_t fileSize)
{
    quint64 payload = 0;
    const auto* p = reinterpret_cast<const uchar*>(units.constData());
    qsizetype at = 0;
    while (at < units.size()) {
        check(units.size() - at >= 4, "unit length cut off");
        const quint32 size =
            (quint32(p[at]) << 24) | (quint32(p[at + 1]) << 16) | (quint32(p[at + 2]) << 8) | p[at + 3];
        at += 4;
        check(size <= quint64(units.size() - at), "unit longer than the output");
        at += qsizetype(size);
        payload += size;
    }
    check(payload <= quint64(picture.config.size()) + fileSize, "units larger than the file");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In memory when the machine has /dev/shm.
    const QString shm = QStringLiteral("/dev/shm");
    folder = new QTemporaryDir(QDir(QDir(shm).exists() ? shm : QDir::tempPath()).filePath("pelu-heif-fuzz-XXXXXX"));
    if (!folder->isValid())
        fail("no temporary folder");
    inputPath = folder->filePath(QStringLiteral("input.heic"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(inputPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            fail("cannot write the input");
    }
    const std::optional<hc::PrimaryImage> image = hc::readPrimary(inputPath);
    if (!image)
        return 0;
    checkLayout(*image);
    for (const hc::CodedPicture& picture : image->tiles)
        checkUnits(hc::nalUnits(inputPath, *image, picture), picture, size);
    return 0;
}
