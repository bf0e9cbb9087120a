/*
 * Checks the shared icon cache through its render counter: one mask per icon and size serves all
 * tints, invalid requests render nothing, and the least recently used mask goes first. The tests
 * compare counter differences, so a hit shows as no change and a miss as one more render.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "controls/icons/icon_render_cache.h"

using namespace pelu;

namespace {

// The colour of the first pixel the icon covers fully.
QRgb firstOpaquePixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255)
                return image.pixel(x, y);
        }
    }
    // Transparent black never equals the opaque colours tested, so an icon without a fully covered
    // pixel fails the comparison.
    return 0;
}

class IconRenderCacheTest : public ::testing::Test {
protected:
    // The cache is a process-wide singleton; masks left by an earlier test would turn expected
    // renders into hits.
    void SetUp() override { cache.clear(); }
    IconRenderCache& cache = IconRenderCache::instance();
};

TEST_F(IconRenderCacheTest, OneRenderPerIconAndSizeWhateverTheColour)
{
    const int before = cache.renderCount();
    for (int step = 0; step <= 12; ++step) {
        const QColor colour = QColor::fromRgbF(step / 12.0, 0.2, 1 - step / 12.0);
        // The last argument is true only at steps 0 and 12, and neither value may cause another
        // render.
        const QImage image = cache.tinted(QStringLiteral("send"), QSize(44, 44), colour, step % 12 == 0);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(firstOpaquePixel(image), colour.rgba()) << step;
    }
    EXPECT_EQ(cache.renderCount() - before, 1);
    cache.tinted(QStringLiteral("send"), QSize(22, 22), Qt::black);
    EXPECT_EQ(cache.renderCount() - before, 2);
}

TEST_F(IconRenderCacheTest, UnknownIconIsNullAndRendersNothing)
{
    const int before = cache.renderCount();
    EXPECT_TRUE(cache.tinted(QStringLiteral("no-such-icon"), QSize(24, 24), Qt::black).isNull());
    EXPECT_TRUE(cache.tinted(QStringLiteral("send"), QSize(0, 0), Qt::black).isNull());
    EXPECT_EQ(cache.renderCount(), before);
}

TEST_F(IconRenderCacheTest, MasksAreBoundedLeastRecentlyUsedFirst)
{
    const int before = cache.renderCount();
    cache.mask(QStringLiteral("send"), QSize(10, 10));
    // Sizes 11 up to 9 + capacity give capacity - 1 masks, which together with "send" fill the
    // cache exactly.
    for (int size = 11; size < 10 + IconRenderCache::kMaskCapacity; ++size)
        cache.mask(QStringLiteral("user"), QSize(size, size));
    cache.mask(QStringLiteral("send"), QSize(10, 10)); // still kept, and now the most recent
    EXPECT_EQ(cache.renderCount() - before, IconRenderCache::kMaskCapacity);
    cache.mask(QStringLiteral("user"), QSize(500, 500)); // evicts the oldest: "user" at 11
    cache.mask(QStringLiteral("send"), QSize(10, 10));
    EXPECT_EQ(cache.renderCount() - before, IconRenderCache::kMaskCapacity + 1);
    // Rendering again here proves that size 11 was the one evicted.
    cache.mask(QStringLiteral("user"), QSize(11, 11));
    EXPECT_EQ(cache.renderCount() - before, IconRenderCache::kMaskCapacity + 2);
}

} // namespace
