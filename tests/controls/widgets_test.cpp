/*
 * Checks the small pieces behind the widgets: the content width limit, the icon for a platform,
 * the presence of the SVG assets, the recolouring of empty-state pictures and the loading of an
 * image. Most tests are tables of inputs and expected values. The last one runs in a child
 * process, because it depends on which shared libraries that process has mapped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <link.h>

#include "controls/icons/app_icons.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/widgets/adaptive_content_width.h"
#include "controls/widgets/rounded_image.h"

using namespace pelu;

namespace {

struct WidthCase {
    double available;
    double expected;
};

class AdaptiveWidth : public ::testing::TestWithParam<WidthCase> {};
TEST_P(AdaptiveWidth, Resolves)
{
    // The width is streamed so that a failure names the table row it came from.
    EXPECT_EQ(resolveDesktopAdaptiveContentWidth(GetParam().available), GetParam().expected) << GetParam().available;
}
// Finite widths are held between 0 and 860: 859.5 stays as it is, 1200 becomes 860, -3 becomes 0.
// Non-finite input gives 860 whatever its sign, so negative infinity must not be treated like an
// ordinary negative number, which would give 0.
INSTANTIATE_TEST_SUITE_P(Table, AdaptiveWidth,
                         ::testing::Values(WidthCase{500, 500}, WidthCase{859.5, 859.5}, WidthCase{860, 860},
                                           WidthCase{1200, 860}, WidthCase{0, 0}, WidthCase{-3, 0},
                                           WidthCase{std::numeric_limits<double>::infinity(), 860},
                                           WidthCase{-std::numeric_limits<double>::infinity(), 860},
                                           WidthCase{std::numeric_limits<double>::quiet_NaN(), 860}));

TEST(PlatformHelper, IconPerPlatform)
{
    using namespace core2host_entity;
    // The last two rows cover a number that matches none of the platforms above and no platform at
    // all; both fall back to the generic icon.
    const std::pair<std::optional<DevicePlatform>, QString> table[] = {
        {PLATFORM_ANDROID, AppIcons::smartphone},
        {PLATFORM_IOS, AppIcons::smartphone},
        {PLATFORM_LINUX, AppIcons::laptop},
        {PLATFORM_MACOS, AppIcons::laptop},
        {PLATFORM_WINDOWS, AppIcons::desktop},
        {PLATFORM_WEB, AppIcons::web},
        {PLATFORM_UNKNOWN, AppIcons::genericDevice},
        {PLATFORM_OTHER, AppIcons::genericDevice},
        {DevicePlatform(99), AppIcons::genericDevice},
        {std::nullopt, AppIcons::genericDevice},
    };
    for (const auto& [platform, icon] : table) {
        // -1 in the failure message stands for the row without a platform.
        EXPECT_EQ(PlatformHelper::toIcon(platform), icon) << (platform ? int(*platform) : -1);
    }
}

TEST(PlatformHelper, EveryIconHasAnAsset)
{
    // This list is kept by hand: an icon added to AppIcons is checked only once it is named here
    // too.
    for (const QString& name : {AppIcons::transfer, AppIcons::sent, AppIcons::received, AppIcons::me,
                                AppIcons::circleCheck, AppIcons::circleAlert, AppIcons::info, AppIcons::triangleAlert,
                                AppIcons::trash, AppIcons::clipboardCopy, AppIcons::close, AppIcons::smartphone,
                                AppIcons::laptop, AppIcons::desktop, AppIcons::web, AppIcons::genericDevice}) {
        // The renderer is invalid both when the resource is missing and when it does not parse as
        // SVG.
        QSvgRenderer renderer(QStringLiteral(":/assets/icons/%1.svg").arg(name));
        EXPECT_TRUE(renderer.isValid()) << name.toStdString();
    }
    for (const char* variant : {"devices", "sent", "received"}) {
        QSvgRenderer renderer(QStringLiteral(":/assets/empty_states/empty_%1_c.svg").arg(QLatin1String(variant)));
        EXPECT_TRUE(renderer.isValid()) << variant;
    }
}

TEST(EmptyStateSvgColorMapper, ReplacesOnlyTheOpaqueInk)
{
    const EmptyStateSvgColorMapper mapper(0xFFA1A1AA);
    // The ink matches only as a whole ARGB value: the next two lines change just the alpha (80 for
    // FF) or the last digit of blue (11 for 10), and both colours come back untouched.
    EXPECT_EQ(mapper.substitute(0xFF1A1410), 0xFFA1A1AAu);
    EXPECT_EQ(mapper.substitute(0x801A1410), 0x801A1410u);
    EXPECT_EQ(mapper.substitute(0xFF1A1411), 0xFF1A1411u);
    EXPECT_EQ(mapper, EmptyStateSvgColorMapper(0xFFA1A1AA));
    EXPECT_NE(mapper, EmptyStateSvgColorMapper(0xFF1A1410));
    EXPECT_EQ(qHash(mapper), qHash(EmptyStateSvgColorMapper(0xFFA1A1AA)));
}

TEST(EmptyStateSvgColorMapper, RewritesInkInTheDocumentOnly)
{
    // Three paints: the ink in upper case and opaque, the ink in lower case at half opacity, and
    // another colour. Only the first may change.
    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                           R"(<path d="M0 0h10" stroke="#1A1410"/>)"
                           R"(<rect width="4" height="4" fill="#1a1410" fill-opacity="0.5"/>)"
                           R"(<circle r="2" fill="#2A1410"/></svg>)";
    const QString out = QString::fromUtf8(EmptyStateSvgColorMapper(0xFFA1A1AA).apply(svg));
    EXPECT_TRUE(out.contains(QStringLiteral("stroke=\"#a1a1aa\""))) << out.toStdString();
    // The half opacity lives in a separate attribute, so the mapper has to look beyond the colour
    // itself to leave this one alone.
    EXPECT_TRUE(out.contains(QStringLiteral("fill=\"#1a1410\" fill-opacity=\"0.5\""))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("fill=\"#2A1410\""))) << out.toStdString();
    EXPECT_TRUE(QSvgRenderer(out.toUtf8()).isValid());
}

// Walks the shared objects mapped into this process and counts those whose path has an
// imageformats folder, where Qt keeps its image plugins.
int loadedImagePlugins()
{
    int count = 0;
    // The callback must convert to a plain function pointer, so it captures nothing and reaches
    // the count through the data argument. Returning 0 continues the walk; another value would end
    // it.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/imageformats/"))
                ++*static_cast<int*>(data);
            return 0;
        },
        &count);
    return count;
}

// The brand icon is read without asking every installed image plugin (each one loaded stays
// mapped for the life of the process). Run in a fresh process so that no earlier test has
// loaded them.
TEST(RoundedImage, ReadsItsPictureWithoutLoadingImagePlugins)
{
    // This style starts the test program anew for the child instead of only forking, so the child
    // does not inherit plugins already mapped here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 needs no plugin before, none after, and an opaque
    // centre pixel. The target starts transparent, so the pixel check keeps an image that failed
    // to load from passing.
    EXPECT_EXIT(
        {
            const int before = loadedImagePlugins();
            RoundedImage image;
            image.setSource(QStringLiteral(":/assets/startup/app_icon.png"));
            image.setWidth(28);
            image.setHeight(28);
            QImage target(28, 28, QImage::Format_ARGB32_Premultiplied);
            target.fill(Qt::transparent);
            QPainter painter(&target);
            image.paint(&painter);
            painter.end();
            const bool drawn = target.pixelColor(14, 14).alpha() == 255;
            std::exit(before == 0 && loadedImagePlugins() == 0 && drawn ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
