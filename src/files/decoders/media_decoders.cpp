/*
 * Gives out, through one C entry point, a table of functions that read an image's size, scale a
 * HEIF picture down and grab a video frame. A HEIF picture comes from the cheapest source that
 * works: an embedded thumbnail, then the coded HEVC pictures decoded one by one, then a full
 * libheif decode. Both full decodes average samples straight into the cells of the small picture
 * and convert to RGB only afterwards. Failure is a null image or an empty size, with an error text
 * only in some cases. What lasts between calls is libheif's initialisation and FFmpeg's log level,
 * each set up on first use.
 */
#include "files/decoders/media_decoders.h"

#include "files/decoders/heif_container.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <malloc.h>

#include <QFile>
#include <QFileInfo>

#include <libde265/de265.h>
#include <libffmpegthumbnailer/videothumbnailerc.h>
#include <libheif/heif.h>
extern "C" {
#include <libavutil/log.h>
}

namespace pelu::media_decoders {

namespace {

// Scales down only: a size that already fits comes back unchanged. 4000x3000 into 256 gives
// 256x192. The floor of 1 matters for thin strips: 10000x10 into 256 would round 0.256 to a height
// of 0.
QSize fitLongSide(QSize size, int longSide)
{
    if (size.width() <= longSide && size.height() <= longSide)
        return size;
    if (size.width() >= size.height())
        return QSize(longSide, qMax(1, int(qRound64(double(size.height()) * longSide / size.width()))));
    return QSize(qMax(1, int(qRound64(double(size.width()) * longSide / size.height()))), longSide);
}

// Ties libheif's global init and deinit to the lifetime of one object.
struct HeifLibrary {
    HeifLibrary() { heif_init(nullptr); }
    ~HeifLibrary() { heif_deinit(); }
};

void ensureHeif()
{
    // A function-local static is built once, on the first call, even when several threads arrive
    // together, and is torn down at process exit.
    static HeifLibrary library;
}

// The deleters below let each early return release what libheif allocated.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

// The file's context, read from the file itself (never a copy of it in memory); an error text
// when the file cannot be opened.
Context openHeif(const QString& path, QString* error)
{
    ensureHeif();
    // Opened only to get the system's reason for a failure. When libheif itself rejects the file,
    // the result is a null context and `error` stays as it was.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + probe.errorString();
        return {};
    }
    probe.close();
    Context ctx(heif_context_alloc());
    if (!ctx)
        return {};
    // The encoded name is a temporary that lives until the end of this full expression, so its
    // pointer holds for the whole call.
    if (heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return {};
    return ctx;
}

Handle primaryHandle(heif_context* ctx)
{
    // Filled in by libheif on success; from then on the returned Handle owns it.
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(ctx, &raw).code != heif_error_Ok)
        return {};
    return Handle(raw);
}

Image decode(const heif_image_handle* handle, heif_colorspace colorspace, heif_chroma chroma)
{
    // If this allocation fails, a null pointer is passed on and libheif uses its default options.
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    // Samples deeper than 8 bits keep their depth, which is why averagePlane can meet 16-bit
    // samples.
    if (options)
        options->convert_hdr_to_8bit = 0;
    heif_image* raw = nullptr;
    if (heif_decode_image(handle, &raw, colorspace, chroma, options.get()).code != heif_error_Ok)
        return {};
    return Image(raw);
}

// The smallest embedded thumbnail whose longer side reaches `longSide`, decoded as RGBA.
QImage embeddedThumbnail(const heif_image_handle* primary, int longSide)
{
    // The result may still be larger than `longSide`; heifPicture does the final scaling. A null
    // image means no thumbnail was large enough or it could not be decoded, and the primary image
    // is tried instead.
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    Handle best;
    int bestLong = 0;
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &raw).code != heif_error_Ok)
            continue;
        // Owned at once, so a thumbnail that is not chosen is released at the end of its turn, and
        // a former best when a better one is moved over it.
        Handle thumb(raw);
        const int l = std::max(heif_image_handle_get_width(thumb.get()), heif_image_handle_get_height(thumb.get()));
        // With `longSide` 256 and thumbnails of 160, 320 and 512, the first is too small, 320 is
        // taken and 512 is not smaller than it. Smaller ones are refused because they would have
        // to be enlarged.
        if (l >= longSide && (!best || l < bestLong)) {
            best = std::move(thumb);
            bestLong = l;
        }
    }
    // Judged as a square of the longer side, which is at least as many pixels as the thumbnail
    // has.
    if (!best || !heifDecodeFits(bestLong, bestLong, 8, true))
        return {};
    const Image image = decode(best.get(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA);
    if (!image)
        return {};
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!data || w <= 0 || h <= 0)
        return {};
    // A deep copy: the plane goes away with the image.
    return QImage(data, w, h, stride, QImage::Format_RGBA8888).copy();
}

// One plane averaged over the source area of each cell of an outW x outH grid.
std::vector<float> averagePlane(const heif_image* image, heif_channel channel, int outW, int outH)
{
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image, channel, &stride);
    const int w = heif_image_get_width(image, channel);
    const int h = heif_image_get_height(image, channel);
    // The bits that carry the value, not the storage size; anything above 8 is stored as 16-bit
    // samples, which decides how the line is read below.
    const int bits = heif_image_get_bits_per_pixel_range(image, channel);
    if (!data || w <= 0 || h <= 0)
        return {};
    const bool wide = bits > 8;
    // The cell of each column is the same on every line, so it is worked out once. For 4000
    // columns into 256 cells, column 15 gives 0.96 and falls in cell 0, column 16 gives 1.02 and
    // falls in cell 1. The 64-bit product keeps wide images from overflowing.
    std::vector<int> columnCell(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        columnCell[size_t(x)] = std::min(outW - 1, int(qint64(x) * outW / w));
    // Doubles, so that summing very many samples into one cell does not lose the small ones.
    std::vector<double> sums(static_cast<size_t>(outW) * outH, 0.0);
    std::vector<int> counts(static_cast<size_t>(outW) * outH, 0);
    for (int y = 0; y < h; ++y) {
        const int row = std::min(outH - 1, int(qint64(y) * outH / h));
        double* sumRow = sums.data() + size_t(row) * outW;
        int* countRow = counts.data() + size_t(row) * outW;
        const uint8_t* line = data + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            const int cell = columnCell[size_t(x)];
            sumRow[cell] += wide ? reinterpret_cast<const uint16_t*>(line)[x] : line[x];
            ++countRow[cell];
        }
    }
    std::vector<float> out(sums.size());
    for (size_t i = 0; i < sums.size(); ++i)
        out[i] = counts[i] ? float(sums[i] / counts[i]) : 0.0f;
    return out;
}

// The weights of red and blue in luma; green's is what remains up to 1. The defaults are the
// BT.601 weights with full range, used when no colour description is found.
struct Matrix {
    double kr = 0.299;
    double kb = 0.114;
    bool fullRange = true;
};

// A coefficient code not listed here keeps the default weights, while the range is always the
// caller's.
Matrix matrixFor(int coefficients, bool fullRange)
{
    Matrix m;
    switch (coefficients) {
    case heif_matrix_coefficients_ITU_R_BT_709_5:
        m.kr = 0.2126;
        m.kb = 0.0722;
        break;
    case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
    case heif_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance:
        m.kr = 0.2627;
        m.kb = 0.0593;
        break;
    default: break;
    }
    m.fullRange = fullRange;
    return m;
}

// The file's colour description, when it has one.
std::optional<Matrix> fileMatrix(const heif_image_handle* handle)
{
    // libheif allocates the profile, so it is freed here once its values are copied into a Matrix.
    // Having no profile is a normal result, and callers then choose their own fallback.
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return std::nullopt;
    const Matrix m = matrixFor(nclx->matrix_coefficients, nclx->full_range_flag != 0);
    heif_nclx_color_profile_free(nclx);
    return m;
}

Matrix matrixOf(const heif_image_handle* handle)
{
    return fileMatrix(handle).value_or(Matrix{});
}

// One pixel of averaged samples, each scaled to 0..1 of its own code range (chroma centred
// on 0), turned into RGB.
void storeRgb(uchar* out, double yv, double pb, double pr, const Matrix& m)
{
    // Red and blue follow directly from luma and their own chroma; green is then solved from y =
    // kr*r + kg*g + kb*b, so it must come last. With both chroma values at 0 all three equal `yv`,
    // a plain grey.
    const double kg = 1.0 - m.kr - m.kb;
    const double r = yv + 2 * (1 - m.kr) * pr;
    const double b = yv + 2 * (1 - m.kb) * pb;
    const double g = (yv - m.kr * r - m.kb * b) / kg;
    // Adding 0.5 rounds to nearest, as the cast drops the fraction. The clamp comes before the
    // cast because converting an out-of-range double to uchar is undefined, and strong chroma does
    // push values outside 0..1.
    out[0] = uchar(std::clamp(r * 255.0 + 0.5, 0.0, 255.0));
    out[1] = uchar(std::clamp(g * 255.0 + 0.5, 0.0, 255.0));
    out[2] = uchar(std::clamp(b * 255.0 + 0.5, 0.0, 255.0));
}

// The primary image decoded by libheif and scaled down into `longSide` while it is turned into
// RGB; for what the container reader does not take. This libheif hands out full-size planar RGB
// beside the decoder's planes, so it costs about three times the planes.
QImage decodedPrimary(const heif_image_handle* handle, int longSide)
{
    const int w = heif_image_handle_get_width(handle);
    const int h = heif_image_handle_get_height(handle);
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    // Checked before decoding, since the decode is where the full-size buffers get allocated.
    if (!heifDecodeFits(w, h, heif_image_handle_get_luma_bits_per_pixel(handle), alpha))
        return {};
    // Undefined colourspace and chroma leave the choice of layout to libheif, so the layout has to
    // be asked for afterwards and each kind handled on its own.
    const Image image = decode(handle, heif_colorspace_undefined, heif_chroma_undefined);
    if (!image)
        return {};
    const heif_colorspace space = heif_image_get_colorspace(image.get());
    const heif_chroma chroma = heif_image_get_chroma_format(image.get());
    if (space == heif_colorspace_RGB && chroma == heif_chroma_interleaved_RGBA) {
        int stride = 0;
        const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
        const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
        if (!data || iw <= 0 || ih <= 0)
            return {};
        return QImage(data, iw, ih, stride, QImage::Format_RGBA8888)
            .scaled(fitLongSide(QSize(iw, ih), longSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // A layout outside these three and the interleaved one above gives a null image.
    const bool ycbcr = space == heif_colorspace_YCbCr;
    const bool mono = space == heif_colorspace_monochrome;
    const bool planarRgb = space == heif_colorspace_RGB && chroma == heif_chroma_444;
    if (!ycbcr && !mono && !planarRgb)
        return {};
    const heif_channel first = planarRgb ? heif_channel_R : heif_channel_Y;
    const int iw = heif_image_get_width(image.get(), first);
    const int ih = heif_image_get_height(image.get(), first);
    if (iw <= 0 || ih <= 0)
        return {};
    const QSize out = fitLongSide(QSize(iw, ih), longSide);
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), first);
    // `maxCode` is the largest code and `unit` the size of one 8-bit step at this depth: 255 and 1
    // for 8 bits, 1023 and 4 for 10 bits.
    const double maxCode = double((1 << bits) - 1);
    const double unit = double(1 << (bits - 8));

    QImage result(out, QImage::Format_RGB888);
    if (planarRgb) {
        const auto r = averagePlane(image.get(), heif_channel_R, out.width(), out.height());
        const auto g = averagePlane(image.get(), heif_channel_G, out.width(), out.height());
        const auto b = averagePlane(image.get(), heif_channel_B, out.width(), out.height());
        if (r.empty() || g.empty() || b.empty())
            return {};
        for (int y = 0; y < out.height(); ++y) {
            uchar* line = result.scanLine(y);
            for (int x = 0; x < out.width(); ++x) {
                const size_t i = size_t(y) * out.width() + x;
                line[3 * x] = uchar(std::clamp(r[i] / maxCode * 255.0 + 0.5, 0.0, 255.0));
                line[3 * x + 1] = uchar(std::clamp(g[i] / maxCode * 255.0 + 0.5, 0.0, 255.0));
                line[3 * x + 2] = uchar(std::clamp(b[i] / maxCode * 255.0 + 0.5, 0.0, 255.0));
            }
        }
        return result;
    }
    const auto luma = averagePlane(image.get(), heif_channel_Y, out.width(), out.height());
    if (luma.empty())
        return {};
    // Left empty for a monochrome picture, which keeps `pb` and `pr` at 0 below and so gives grey
    // pixels.
    std::vector<float> cb, cr;
    if (ycbcr && chroma != heif_chroma_monochrome) {
        cb = averagePlane(image.get(), heif_channel_Cb, out.width(), out.height());
        cr = averagePlane(image.get(), heif_channel_Cr, out.width(), out.height());
        if (cb.empty() || cr.empty())
            return {};
    }
    const Matrix m = matrixOf(handle);
    const double kg = 1.0 - m.kr - m.kb;
    // The code that stands for no chroma: 128 at 8 bits, 512 at 10.
    const double half = double(1 << (bits - 1));
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = result.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            const size_t i = size_t(y) * out.width() + x;
            // Limited range puts black at 16 and white at 235 in 8-bit steps. At 10 bits white is
            // 940, and (940 - 64) / 876 gives 1; codes beyond these ends are clamped when stored.
            const double yv = m.fullRange ? luma[i] / maxCode : (luma[i] - 16 * unit) / (219 * unit);
            double pb = 0, pr = 0;
            if (!cb.empty()) {
                pb = m.fullRange ? (cb[i] - half) / maxCode : (cb[i] - half) / (224 * unit);
                pr = m.fullRange ? (cr[i] - half) / maxCode : (cr[i] - half) / (224 * unit);
            }
            const double r = yv + 2 * (1 - m.kr) * pr;
            const double b = yv + 2 * (1 - m.kb) * pb;
            const double g = (yv - m.kr * r - m.kb * b) / kg;
            line[3 * x] = uchar(std::clamp(r * 255.0 + 0.5, 0.0, 255.0));
            line[3 * x + 1] = uchar(std::clamp(g * 255.0 + 0.5, 0.0, 255.0));
            line[3 * x + 2] = uchar(std::clamp(b * 255.0 + 0.5, 0.0, 255.0));
        }
    }
    return result;
}

// --- The primary image decoded straight from its HEVC pictures ---
//
// The container is read here and each coded picture goes to the HEVC decoder on its own; its
// planes are summed into the cells of the small picture and released before the next one. So
// the only full-size buffers are the decoder's own (its frame and the copy its sample-offset
// filter works from) for a single picture, and one tile's for a grid.

struct DecoderDeleter {
    // Pictures obtained from the decoder belong to it, so their planes must be read before it is
    // freed.
    void operator()(de265_decoder_context* d) const { de265_free_decoder(d); }
};
using Decoder = std::unique_ptr<de265_decoder_context, DecoderDeleter>;

// Sums of the samples of each channel over the cells of an outW x outH grid laid over `window`
// of the canvas.
class CellSums {
public:
    // Memory here depends on the small picture, not on the canvas. All three channels are
    // allocated even if the image turns out to have luma only.
    CellSums(QRect window, QSize out) : window_(window), out_(out)
    {
        for (auto& s : sums_)
            s.assign(size_t(out.width()) * out.height(), 0.0);
        for (auto& c : counts_)
            c.assign(size_t(out.width()) * out.height(), 0);
    }

    // One decoded plane whose sample (0, 0) sits at `origin` of the canvas, each sample covering
    // `step` canvas pixels, of which only `extent` (the tile's own area) count. When the cells
    // are smaller than a sample, it counts for every pixel it covers, so no cell lacks chroma.
    void add(int channel, const uint8_t* data, int stride, int w, int h, bool wide, QPoint origin, QSize step,
             QSize extent)
    {
        // A coded picture may be larger than the tile it fills, and the surplus must not spill
        // into the neighbour's cells. Rounding up keeps a sample that is only partly inside: 101
        // pixels with a step of 2 keep 51 samples.
        w = std::min(w, (extent.width() + step.width() - 1) / step.width());
        h = std::min(h, (extent.height() + step.height() - 1) / step.height());
        // Take chroma with a step of 2 and 256 output columns: a window 300 wide is under 512, so
        // each sample counts for both pixels it covers; a window 4000 wide has samples enough, and
        // one count each will do. Luma has a step of 1 and never spreads, as the output is never
        // larger than the window.
        const bool spread =
            window_.width() < out_.width() * step.width() || window_.height() < out_.height() * step.height();
        const QSize reps = spread ? step : QSize(1, 1);
        double* sums = sums_[channel].data();
        quint32* counts = counts_[channel].data();
        std::vector<int> cellOfColumn(size_t(w), -1);
        // The column table is rebuilt for each horizontal offset and the lines are walked again,
        // so the innermost loop stays one lookup per sample.
        for (int dx = 0; dx < reps.width(); ++dx) {
            for (int x = 0; x < w; ++x) {
                // From canvas to window coordinates. With origin 512, step 2, x 10, dx 1 and the
                // window starting at 100, this gives 433, which in a window 4000 wide falls in
                // cell 27 of 256. Columns outside the crop get -1 and are skipped.
                const int cx = origin.x() + x * step.width() + dx - window_.left();
                cellOfColumn[size_t(x)] =
                    cx >= 0 && cx < window_.width() ? int(qint64(cx) * out_.width() / window_.width()) : -1;
            }
            for (int y = 0; y < h; ++y) {
                const uint8_t* line = data + size_t(y) * stride;
                for (int dy = 0; dy < reps.height(); ++dy) {
                    const int cy = origin.y() + y * step.height() + dy - window_.top();
                    if (cy < 0 || cy >= window_.height())
                        continue;
                    // The index of the row's first cell, not a row number, so it can be added to
                    // the sums and counts directly.
                    const size_t row = size_t(qint64(cy) * out_.height() / window_.height()) * out_.width();
                    if (wide)
                        addLine(reinterpret_cast<const uint16_t*>(line), w, cellOfColumn, sums + row, counts + row);
                    else
                        addLine(line, w, cellOfColumn, sums + row, counts + row);
                }
            }
        }
    }

    // A cell that no sample reached gives 0 instead of a division by zero.
    double mean(int channel, size_t cell) const
    {
        const quint32 n = counts_[channel][cell];
        return n ? sums_[channel][cell] / n : 0.0;
    }
    // Tells whether any sample of the channel landed inside the window at all.
    bool has(int channel) const
    {
        return std::any_of(counts_[channel].begin(), counts_[channel].end(), [](quint32 n) { return n > 0; });
    }

private:
    // A template so that 8-bit and 16-bit lines share one loop and the depth is tested once per
    // line, not per sample.
    template <typename Sample>
    static void addLine(const Sample* samples, int w, const std::vector<int>& cellOfColumn, double* sums,
                        quint32* counts)
    {
        for (int x = 0; x < w; ++x) {
            if (const int cell = cellOfColumn[size_t(x)]; cell >= 0) {
                sums[cell] += samples[x];
                ++counts[cell];
            }
        }
    }

    QRect window_;
    QSize out_;
    std::vector<double> sums_[3];
    std::vector<quint32> counts_[3];
};

// Each decoded tile overwrites these, and the last one speaks for the whole picture, so the tiles
// of a grid are taken to share their depth, chroma layout and colour description.
struct PictureFormat {
    int bits[3] = {8, 8, 8};
    bool chroma = true;
    std::optional<Matrix> streamMatrix;
};

// Decodes one coded picture and adds its planes over `tile` of the canvas; false when it cannot
// be decoded.
bool addPicture(const QByteArray& units, QRect tile, CellSums& sums, PictureFormat& format)
{
    // A fresh decoder for each picture: nothing carries over between tiles, and its buffers are
    // freed on return, before the next tile is read.
    Decoder decoder(de265_new_decoder());
    if (!decoder)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(units.constData());
    const uint8_t* end = p + units.size();
    while (end - p >= 4) {
        // The big-endian length written by nalUnits: bytes 00 00 01 2C mean 300 bytes follow. It
        // is compared with what is left before the unit is pushed, so a wrong length ends the
        // decode instead of reading past the buffer.
        const quint32 size = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        p += 4;
        if (size > quint32(end - p))
            return false;
        if (de265_push_NAL(decoder.get(), p, int(size), 0, nullptr) != DE265_OK)
            return false;
        p += size;
    }
    // Tells the decoder that no more data will come; otherwise it could hold the picture back
    // while waiting for later ones.
    if (de265_flush_data(decoder.get()) != DE265_OK)
        return false;
    const de265_image* image = nullptr;
    int more = 1;
    // Each call does part of the work and `more` says whether to go on. The first picture out ends
    // the loop, even if that call also reported an error; an error without a picture ends it in
    // failure. Empty `units` yield no picture and so return false.
    while (more && !image) {
        more = 0;
        const de265_error err = de265_decode(decoder.get(), &more);
        image = de265_get_next_picture(decoder.get());
        if (err != DE265_OK && !image)
            break;
    }
    if (!image)
        return false;
    const de265_chroma chroma = de265_get_chroma_format(image);
    // A monochrome picture has only plane 0, and asking for the others would fail it below.
    const int channels = chroma == de265_chroma_mono ? 1 : 3;
    const int lumaW = de265_get_image_width(image, 0);
    const int lumaH = de265_get_image_height(image, 0);
    if (lumaW <= 0 || lumaH <= 0)
        return false;
    format.chroma = channels == 3;
    format.streamMatrix =
        matrixFor(de265_get_image_matrix_coefficients(image), de265_get_image_full_range_flag(image) != 0);
    for (int c = 0; c < channels; ++c) {
        int stride = 0;
        const uint8_t* data = de265_get_image_plane(image, c, &stride);
        const int w = de265_get_image_width(image, c);
        const int h = de265_get_image_height(image, c);
        const int bits = de265_get_bits_per_pixel(image, c);
        // The lower bound of 8 also keeps the shifts by `bits - 8` in directPrimary from going
        // negative.
        if (!data || w <= 0 || h <= 0 || bits < 8 || bits > 16)
            return false;
        format.bits[c] = bits;
        // The step is how many luma pixels one sample covers: luma 512 wide with chroma 256 wide
        // gives 2. For 4:2:0 chroma that is 2x2, for 4:2:2 it is 2x1, and for luma itself 1x1.
        sums.add(c, data, stride, w, h, bits > 8, tile.topLeft(), QSize(std::max(1, lumaW / w), std::max(1, lumaH / h)),
                 tile.size());
    }
    return true;
}

// Takes a point in the picture after step `t` to its place before it, where `before` is the size
// the picture had then. For a 4x3 picture turned once counter-clockwise, (0, 0) maps back to (3,
// 0): the old top right corner is now the top left.
QPoint mapBack(QPoint p, const heif_container::Transform& t, QSize before)
{
    const int w = before.width(), h = before.height();
    if (t.kind == heif_container::Transform::Mirror)
        return t.leftRight ? QPoint(w - 1 - p.x(), p.y()) : QPoint(p.x(), h - 1 - p.y());
    switch (t.quarterTurns) {
    case 1: return QPoint(w - 1 - p.y(), p.x());
    case 2: return QPoint(w - 1 - p.x(), h - 1 - p.y());
    case 3: return QPoint(p.y(), h - 1 - p.x());
    default: return p;
    }
}

// The primary image of a file of HEVC pictures, scaled into `longSide` while it is decoded;
// none when the file is not such a file, so the caller can decode it otherwise.
std::optional<QImage> directPrimary(const QString& path, const heif_image_handle* handle, int longSide)
{
    const std::optional<heif_container::PrimaryImage> primary = heif_container::readPrimary(path);
    if (!primary)
        return std::nullopt;
    // The crops in canvas coordinates, and the turns and mirrors left for the small picture.
    QRect window(0, 0, primary->width, primary->height);
    // Each turn or mirror with the size of the picture just before it, which mapBack needs.
    std::vector<std::pair<heif_container::Transform, QSize>> orientation;
    QSize current = window.size();
    for (const heif_container::Transform& t : primary->transforms) {
        if (t.kind == heif_container::Transform::Crop) {
            // A crop is given in the picture as turned so far, so its corners go back through
            // those steps, last one first. Say a 4000x3000 canvas is turned once and its top 1000
            // rows are kept: corners (0, 0) and (2999, 999) map to (3999, 0) and (3000, 2999), so
            // the window is the canvas's right 1000 columns.
            QPoint a = t.crop.topLeft(), b = t.crop.bottomRight();
            for (auto it = orientation.rbegin(); it != orientation.rend(); ++it) {
                a = mapBack(a, it->first, it->second);
                b = mapBack(b, it->first, it->second);
            }
            // A turn or mirror can swap which corner is left or top, hence the minimum and the
            // absolute difference. The + 1 is there because QRect's bottom right corner is the
            // last pixel inside.
            window = QRect(window.topLeft() + QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                           QSize(std::abs(b.x() - a.x()) + 1, std::abs(b.y() - a.y()) + 1));
            current = t.crop.size();
        } else {
            // Stored before `current` is transposed, so that the pair holds the size from before
            // the turn.
            orientation.emplace_back(t, current);
            if (t.kind == heif_container::Transform::Rotate && t.quarterTurns % 2)
                current.transpose();
        }
    }
    // Measured before the turns are applied, which does no harm: a quarter turn swaps the sides
    // but leaves the longer one as long.
    const QSize out = fitLongSide(window.size(), longSide);
    CellSums sums(window, out);
    PictureFormat format;
    // The first tile's size sets the grid's spacing. This and the index below need readPrimary to
    // have filled in rows * columns tiles.
    const heif_container::CodedPicture& first = primary->tiles.front();
    for (int row = 0; row < primary->rows; ++row) {
        for (int column = 0; column < primary->columns; ++column) {
            const QPoint origin(column * first.width, row * first.height);
            const QRect tile(origin, QSize(first.width, first.height));
            // A tile wholly outside the crop is neither read nor decoded.
            if (!tile.intersects(window))
                continue;
            const heif_container::CodedPicture& picture = primary->tiles[size_t(row * primary->columns + column)];
            // The tile's bytes are a temporary, freed once it has been added. One failed tile
            // gives up the whole attempt, so the caller falls back to libheif and no picture with
            // a hole is returned.
            if (!addPicture(heif_container::nalUnits(path, *primary, picture), tile, sums, format))
                return std::nullopt;
        }
    }
    // The decoder's buffers went back to the allocator; hand the pages back to the system too.
    malloc_trim(0);
    if (!sums.has(0))
        return std::nullopt;

    // The container's colour description wins over the one in the HEVC stream, and the defaults
    // come last.
    const Matrix m = fileMatrix(handle).value_or(format.streamMatrix.value_or(Matrix{}));
    QImage result(out, QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = result.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            const size_t i = size_t(y) * out.width() + x;
            double v[3] = {0, 0, 0};
            // Without chroma `v[1]` and `v[2]` stay 0, and storeRgb makes a grey pixel.
            for (int c = 0; c < (format.chroma ? 3 : 1); ++c) {
                // Worked out per channel, since luma and chroma may differ in depth. For
                // limited-range chroma at 10 bits a mean of 960 gives (960 - 512) / 896 = 0.5, the
                // top of its range.
                const double unit = double(1 << (format.bits[c] - 8));
                const double maxCode = double((1 << format.bits[c]) - 1);
                const double half = double(1 << (format.bits[c] - 1));
                const double mean = sums.mean(c, i);
                if (c == 0)
                    v[c] = m.fullRange ? mean / maxCode : (mean - 16 * unit) / (219 * unit);
                else
                    v[c] = m.fullRange ? (mean - half) / maxCode : (mean - half) / (224 * unit);
            }
            storeRgb(line + 3 * x, v[0], v[1], v[2], m);
        }
    }
    // The turns and mirrors run on the small picture in the file's order, which costs far less
    // than on the canvas. The crops are already in the window.
    for (const auto& [t, before] : orientation) {
        if (t.kind == heif_container::Transform::Mirror)
            result = result.mirrored(t.leftRight, !t.leftRight);
        else if (t.quarterTurns)
            result = result.transformed(QTransform().rotate(-90.0 * t.quarterTurns));
    }
    return result;
}

// Reads the file's structure only and decodes no pixels. The error text is dropped; any failure is
// an empty QSize.
QSize heifSize(const QString& path)
{
    QString error;
    const Context ctx = openHeif(path, &error);
    if (!ctx)
        return {};
    const Handle handle = primaryHandle(ctx.get());
    if (!handle)
        return {};
    return QSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
}

// `error` is set only when the file cannot be opened. A file that libheif rejects, or one too
// large to decode, gives a null image without a text.
Picture heifPicture(const QString& path, int longSide)
{
    Picture picture;
    if (longSide < 1)
        return picture;
    const Context ctx = openHeif(path, &picture.error);
    if (!ctx)
        return picture;
    const Handle handle = primaryHandle(ctx.get());
    if (!handle)
        return picture;
    QImage image = embeddedThumbnail(handle.get(), longSide);
    // The size limit is tested ahead of both full decodes, so directPrimary depends on this check
    // and has none of its own.
    if (image.isNull() &&
        heifDecodeFits(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()),
                       heif_image_handle_get_luma_bits_per_pixel(handle.get()),
                       heif_image_handle_has_alpha_channel(handle.get()) != 0)) {
        if (std::optional<QImage> direct = directPrimary(path, handle.get(), longSide))
            image = std::move(*direct);
        else
            image = decodedPrimary(handle.get(), longSide);
    }
    // Needed for a thumbnail larger than asked for; the two decode paths already fit their result.
    if (!image.isNull() && (image.width() > longSide || image.height() > longSide))
        image = image.scaled(fitLongSide(image.size(), longSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.image = std::move(image);
    return picture;
}

// The level is global to libavutil, so this quiets every user of that library in the process.
struct AvLogSilencer {
    AvLogSilencer() { av_log_set_level(AV_LOG_QUIET); }
};

Picture videoFrame(const QString& path, int longSide)
{
    static AvLogSilencer silencer;
    Picture picture;
    // The destroy functions act as deleters, so each return below frees both objects, the image
    // data before the thumbnailer.
    std::unique_ptr<video_thumbnailer, void (*)(video_thumbnailer*)> thumbnailer(video_thumbnailer_create(),
                                                                                 video_thumbnailer_destroy);
    if (!thumbnailer) {
        picture.error = QStringLiteral("thumbnailer unavailable");
        return picture;
    }
    std::unique_ptr<image_data, void (*)(image_data*)> data(video_thumbnailer_create_image_data(),
                                                            video_thumbnailer_destroy_image_data);
    thumbnailer->thumbnail_image_type = Rgb;
    thumbnailer->maintain_aspect_ratio = 1;
    video_thumbnailer_set_size(thumbnailer.get(), longSide, 0);
    const QByteArray file = QFile::encodeName(path);
    if (video_thumbnailer_generate_thumbnail_to_buffer(thumbnailer.get(), file.constData(), data.get()) != 0) {
        picture.error = QStringLiteral("no video frame");
        return picture;
    }
    const int w = data->image_data_width;
    const int h = data->image_data_height;
    // The buffer must hold three bytes for each pixel, 172800 for 320x180, before a QImage is laid
    // over it.
    if (!data->image_data_ptr || w <= 0 || h <= 0 || data->image_data_size < w * h * 3)
        return picture;
    // The line length is passed because QImage otherwise expects lines padded to 4 bytes: 101
    // pixels take 303 bytes here, not 304. The copy is needed as the buffer is freed on return.
    picture.image = QImage(data->image_data_ptr, w, h, w * 3, QImage::Format_RGB888).copy();
    return picture;
}

// A constant with static storage, so the pointer handed out stays valid for as long as this
// library is loaded.
constexpr Api kApi{kApiVersion, &heifSize, &heifPicture, &videoFrame};

} // namespace

} // namespace pelu::media_decoders

// C linkage keeps the symbol's name unmangled so it can be looked up by name, and default
// visibility exports it even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const pelu::media_decoders::Api* pelu_media_decoders()
{
    return &pelu::media_decoders::kApi;
}
