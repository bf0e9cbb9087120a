/*
 * Pins the theme's design values and the way they change. Colour tables are matched by property
 * name against the light and dark token sets, with a count check so that a new property cannot go
 * untested. Shadows, radii, spacings and text styles are compared directly. The last tests blend
 * the light theme into the dark one, first on plain theme data and then through the shared theme
 * object with a manual appearance source.
 */
#include <gtest/gtest.h>

#include <QMetaProperty>

#include "controls/theme/app_theme.h"
#include "controls/theme/app_theme_tokens.h"

using namespace pelu;

namespace {

// One expected colour as 0xAARRGGBB for each appearance. The field is the Qt property name, looked
// up at run time, so a renamed property fails the test and not the build.
struct ColorRow {
    const char* field;
    quint32 light;
    quint32 dark;
};

// Reads a colour through the gadget's static meta-object, which lets one function serve all three
// token types. A gadget is no QObject, hence readOnGadget.
template <typename Gadget> QColor readColor(const Gadget& gadget, const char* field)
{
    const QMetaObject& meta = Gadget::staticMetaObject;
    const int index = meta.indexOfProperty(field);
    EXPECT_GE(index, 0) << field;
    // EXPECT_GE records the failure but carries on, and ASSERT cannot be used in a function that
    // returns a value. An unknown name therefore yields an invalid colour.
    if (index < 0)
        return {};
    return meta.property(index).readOnGadget(&gadget).template value<QColor>();
}

// Alpha of a fraction as the tokens store it.
constexpr quint32 a(double fraction, quint32 rgb)
{
    // Rounds to the nearest 8-bit alpha: 0.12 * 255 + 0.5 = 31.1 gives 31, so a(0.12, 0xB26A00) is
    // 0x1FB26A00. The mask keeps bits above the RGB part from leaking into the alpha.
    return (quint32(fraction * 255.0 + 0.5) << 24) | (rgb & 0xFFFFFF);
}

// Dark borders are translucent white, not grey: 0x0FFFFFFF has alpha 15 of 255, about 6 %, so the
// result depends on the surface below.
const ColorRow kSemantic[] = {
    {"warning", 0xFFB26A00, 0xFFFFB74A},
    {"warningSoft", a(0.12, 0xB26A00), a(0.20, 0xFFB74A)},
    {"danger", 0xFFE7000B, 0xFFFF6467},
    {"dangerSoft", a(0.12, 0xE7000B), a(0.20, 0xFF6467)},
    {"success", 0xFF16A34A, 0xFF4ADE80},
    {"successSoft", a(0.12, 0x16A34A), a(0.20, 0x4ADE80)},
    {"info", 0xFF2563EB, 0xFF60A5FA},
    {"infoSoft", a(0.12, 0x2563EB), a(0.20, 0x60A5FA)},
    {"scrim", a(0.35, 0), a(0.60, 0)},
    {"inverseSurface", 0xFF18181B, 0xFFFAFAFA},
    {"neutralMuted", 0xFFA1A1AA, 0xFF52525B},
    {"hoverOverlay", a(0.06, 0), a(0.08, 0xFFFFFF)},
    {"background", 0xFFFAFAFA, 0xFF111114},
    {"surface", 0xFFFFFFFF, 0xFF1A1A1E},
    {"surfaceMuted", 0xFFF4F4F5, 0xFF222227},
    {"surfaceStrong", 0xFFE4E4E7, 0xFF29292F},
    {"inputFill", 0xFFF4F4F5, 0xFF0D0D10},
    {"selectionTint", a(0.10, 0x18181B), a(0.07, 0xFAFAFA)},
    {"border", 0xFFE4E4E7, 0x0FFFFFFF},
    {"borderStrong", 0xFFD4D4D8, 0x24FFFFFF},
    {"focusBorder", 0xFFA1A1AA, 0xFF71717A},
    {"primary", 0xFF18181B, 0xFFE4E4E7},
    {"onPrimary", 0xFFFAFAFA, 0xFF18181B},
    {"accentSurface", 0xFFF4F4F5, 0xFF202024},
    {"onAccentSurface", 0xFF18181B, 0xFFFAFAFA},
    {"textPrimary", 0xFF18181B, 0xFFFAFAFA},
    {"textSecondary", 0xFF71717A, 0xFFA1A1AA},
    {"textTertiary", 0xFF71717A, 0xFF71717A},
    {"textDisabled", 0xFFA1A1AA, 0xFF52525B},
    {"textOnPrimary", 0xFFFAFAFA, 0xFF18181B},
    {"iconOnPrimary", 0xFFFAFAFA, 0xFF18181B},
};

const ColorRow kSurfaces[] = {
    {"appBackground", 0xFFFAFAFA, 0xFF111114},
    {"card", 0xFFFFFFFF, 0xFF1A1A1E},
    {"cardPressed", 0xFFF4F4F5, 0xFF29292F},
    {"cardHighlighted", 0xFFF4F4F5, 0xFF222227},
    {"cardSelected", a(0.10, 0x18181B), a(0.07, 0xFAFAFA)},
    {"cardSelectedPressed", a(0.12, 0x18181B), a(0.09, 0xFAFAFA)},
    {"inset", 0xFFF4F4F5, 0xFF0D0D10},
    {"cardBorder", 0xFFE4E4E7, 0x0FFFFFFF},
    {"cardBorderStrong", 0xFFD4D4D8, 0x24FFFFFF},
    {"resizeHandle", 0xFFF4F4F5, 0xFF1A1A1E},
    {"resizeHandleActive", 0xFFA1A1AA, 0xFFA1A1AA},
    {"cardShadowNear", a(0.06, 0), 0x00000000},
    {"cardShadowFar", a(0.04, 0), 0x00000000},
    {"cardPressedShadowNear", a(0.08, 0), 0x00000000},
    {"cardPressedShadowFar", a(0.05, 0), 0x00000000},
    {"scrim", a(0.35, 0), a(0.60, 0)},
    {"sidebarShade", a(0.02, 0), 0x00000000},
    {"foreground", 0xFF18181B, 0xFFFAFAFA},
};

// The role names shift against the semantic table: "surface" here has the semantic background's
// values, and "surfaceContainerHighest" those of the semantic surface.
const ColorRow kScheme[] = {
    {"primary", 0xFF18181B, 0xFFE4E4E7},
    {"onPrimary", 0xFFFAFAFA, 0xFF18181B},
    {"secondary", 0xFF52525B, 0xFFA1A1AA},
    {"onSecondary", 0xFFFAFAFA, 0xFF09090B},
    {"tertiary", 0xFF71717A, 0xFFA1A1AA},
    {"onTertiary", 0xFFFAFAFA, 0xFF09090B},
    {"container", 0xFFF4F4F5, 0xFF202024},
    {"onContainer", 0xFF18181B, 0xFFFAFAFA},
    {"error", 0xFFE7000B, 0xFFFF6467},
    {"onError", 0xFFFFFFFF, 0xFF18181B},
    {"errorContainer", 0xFFFFE2E2, 0xFF82181A},
    {"onErrorContainer", 0xFFE7000B, 0xFFFFFFFF},
    {"surface", 0xFFFAFAFA, 0xFF111114},
    {"onSurface", 0xFF18181B, 0xFFFAFAFA},
    {"surfaceContainerHighest", 0xFFFFFFFF, 0xFF1A1A1E},
    {"onSurfaceVariant", 0xFF71717A, 0xFFA1A1AA},
    {"outline", 0xFFD4D4D8, 0x24FFFFFF},
    {"outlineVariant", 0xFFE4E4E7, 0x0FFFFFFF},
    {"shadow", 0xFF000000, 0xFF000000},
    {"scrim", a(0.35, 0), a(0.60, 0)},
    {"inverseSurface", 0xFF18181B, 0xFFFAFAFA},
    {"onInverseSurface", 0xFFFAFAFA, 0xFF18181B},
};

// Each token type has its own fixture class, because a GoogleTest parameter table is bound to a
// fixture; the shared row type keeps the bodies alike.
class SemanticColorTest : public ::testing::TestWithParam<ColorRow> {};
TEST_P(SemanticColorTest, MatchesBothAppearances)
{
    const ColorRow& row = GetParam();
    EXPECT_EQ(readColor(AppSemanticColors::light(), row.field).rgba(), row.light) << row.field;
    EXPECT_EQ(readColor(AppSemanticColors::dark(), row.field).rgba(), row.dark) << row.field;
}
INSTANTIATE_TEST_SUITE_P(Table, SemanticColorTest, ::testing::ValuesIn(kSemantic));

class SurfaceTokenTest : public ::testing::TestWithParam<ColorRow> {};
TEST_P(SurfaceTokenTest, MatchesBothAppearances)
{
    const ColorRow& row = GetParam();
    EXPECT_EQ(readColor(AppSurfaceElevationTokens::light(), row.field).rgba(), row.light) << row.field;
    EXPECT_EQ(readColor(AppSurfaceElevationTokens::dark(), row.field).rgba(), row.dark) << row.field;
}
INSTANTIATE_TEST_SUITE_P(Table, SurfaceTokenTest, ::testing::ValuesIn(kSurfaces));

class ColorSchemeTest : public ::testing::TestWithParam<ColorRow> {};
TEST_P(ColorSchemeTest, MatchesBothAppearances)
{
    const ColorRow& row = GetParam();
    EXPECT_EQ(readColor(AppColorScheme::light(), row.field).rgba(), row.light) << row.field;
    EXPECT_EQ(readColor(AppColorScheme::dark(), row.field).rgba(), row.dark) << row.field;
}
INSTANTIATE_TEST_SUITE_P(Table, ColorSchemeTest, ::testing::ValuesIn(kScheme));

TEST(ThemeTokens, EveryColorPropertyIsInTheTable)
{
    // Every row must name an existing property, so with no duplicate rows equal counts mean that
    // each property is covered. Adding a colour property needs a row in its table.
    EXPECT_EQ(AppSemanticColors::staticMetaObject.propertyCount(), int(std::size(kSemantic)));
    EXPECT_EQ(AppSurfaceElevationTokens::staticMetaObject.propertyCount(), int(std::size(kSurfaces)));
    EXPECT_EQ(AppColorScheme::staticMetaObject.propertyCount(), int(std::size(kScheme)));
}

struct ShadowRow {
    quint32 color;
    // Offsets and blur are compared exactly; the spread has no column because the helper expects 0
    // throughout.
    double dx, dy, blur;
};

// The list order matters, as entries are compared by position. A size mismatch ends only this
// helper, not the calling test, and prevents indexing past the shorter list.
void expectShadows(const AppShadowList& actual, std::initializer_list<ShadowRow> expected, const char* what)
{
    ASSERT_EQ(actual.size(), qsizetype(expected.size())) << what;
    int i = 0;
    for (const ShadowRow& row : expected) {
        // The increment comes before the message below, so failures number the shadows from 1.
        const AppBoxShadow& s = actual[i++];
        EXPECT_EQ(s.color.rgba(), row.color) << what << " #" << i;
        EXPECT_EQ(s.offsetX, row.dx) << what;
        EXPECT_EQ(s.offsetY, row.dy) << what;
        EXPECT_EQ(s.blurRadius, row.blur) << what;
        EXPECT_EQ(s.spreadRadius, 0) << what;
    }
}

TEST(ThemeTokens, ShadowSets)
{
    const AppShadows& light = AppShadows::light();
    expectShadows(light.card, {{a(0.06, 0), 0, 2, 8}, {a(0.04, 0), 0, 10, 24}}, "light card");
    expectShadows(light.cardPressed, {{a(0.08, 0), 0, 1, 6}, {a(0.05, 0), 0, 6, 16}}, "light pressed");
    expectShadows(light.dialog, {{a(0.16, 0), 0, 8, 24}}, "light dialog");
    expectShadows(light.toast, {{a(0.12, 0), 0, 4, 12}}, "light toast");
    // Dark cards have empty lists, while dialogs and toasts keep the light geometry with a
    // stronger alpha, such as 0.40 against 0.16.
    const AppShadows& dark = AppShadows::dark();
    EXPECT_TRUE(dark.card.isEmpty());
    EXPECT_TRUE(dark.cardPressed.isEmpty());
    expectShadows(dark.dialog, {{a(0.40, 0), 0, 8, 24}}, "dark dialog");
    expectShadows(dark.toast, {{a(0.30, 0), 0, 4, 12}}, "dark toast");
}

TEST(ThemeTokens, CardShadowOfSurfaces)
{
    // The flag selects the pressed pair, which is tighter and slightly darker than the pair at
    // rest.
    expectShadows(AppSurfaceElevationTokens::light().cardShadow(false),
                  {{a(0.06, 0), 0, 2, 8}, {a(0.04, 0), 0, 10, 24}}, "rest");
    expectShadows(AppSurfaceElevationTokens::light().cardShadow(true), {{a(0.08, 0), 0, 1, 6}, {a(0.05, 0), 0, 6, 16}},
                  "pressed");
    // Dark cards cast no shadow: two fully transparent shadows.
    expectShadows(AppSurfaceElevationTokens::dark().cardShadow(false), {{0, 0, 2, 8}, {0, 0, 10, 24}}, "dark");
}

TEST(ThemeTokens, ScalingAShadowScalesOpacityOffsetsBlurAndSpread)
{
    AppBoxShadow s;
    s.color = QColor::fromRgba(a(0.08, 0));
    s.offsetX = 2;
    s.offsetY = 10;
    s.blurRadius = 24;
    s.spreadRadius = 4;
    const AppBoxShadow half = s.scale(0.5);
    // Alpha may be stored in 8 bits, so halving is checked to within one step of 1/255. The
    // lengths halve exactly.
    EXPECT_NEAR(half.color.alphaF(), s.color.alphaF() * 0.5, 1.0 / 255);
    EXPECT_EQ(half.offsetX, 1);
    EXPECT_EQ(half.offsetY, 5);
    EXPECT_EQ(half.blurRadius, 12);
    EXPECT_EQ(half.spreadRadius, 2);
    EXPECT_EQ(s.scale(1.0), s);
}

TEST(ThemeTokens, RadiiSpacingsAndTextStyles)
{
    const AppRadii r;
    // Comparing whole vectors makes one failure print the full scale; both lists must keep the
    // same order.
    EXPECT_EQ((std::vector<double>{r.none, r.xs, r.sm, r.md, r.lg, r.xl, r.full}),
              (std::vector<double>{0, 4, 8, 12, 16, 20, 999}));
    const AppSpacings s;
    EXPECT_EQ((std::vector<double>{s.none, s.xs, s.sm, s.md, s.lg, s.xl, s.xxl, s.xxxl, s.huge, s.pagePadding,
                                   s.cardPadding, s.listGap, s.sectionGap, s.itemGap, s.dialogPadding, s.panelPadding,
                                   s.controlGap, s.fieldPaddingHorizontal, s.fieldPaddingVertical}),
              (std::vector<double>{0, 4, 8, 12, 16, 20, 24, 32, 48, 16, 12, 8, 16, 12, 24, 16, 12, 14, 12}));
    struct StyleRow {
        AppTextStyle style;
        double size, lineHeight;
        int weight;
        double spacing;
    };
    const AppTextStyles t;
    // Columns are size, line height, weight and letter spacing. The tracking is negative for
    // titles, zero for body text and positive for the small overline.
    const StyleRow rows[] = {
        {t.sectionTitle, 18, 24, 600, -0.2}, {t.cardTitle, 16, 22, 600, -0.1}, {t.body, 14, 22, 400, 0},
        {t.bodyEmphasized, 14, 22, 600, 0},  {t.caption, 12, 18, 400, 0},      {t.captionEmphasized, 12, 18, 600, 0},
        {t.overline, 11, 16, 600, 0.3},      {t.button, 14, 20, 600, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.style.size, row.size);
        EXPECT_EQ(row.style.lineHeight, row.lineHeight);
        EXPECT_EQ(row.style.weight, row.weight);
        EXPECT_DOUBLE_EQ(row.style.letterSpacing, row.spacing);
    }
}

TEST(ThemeBlend, HalfwayMixesColoursChannelWiseAndKeepsRadii)
{
    // At 0.5 each channel is the mean of both themes. The radii and spacings must equal the
    // defaults, so they do not drift during a blend.
    const AppThemeData mid = AppThemeData::lightTheme().lerp(AppThemeData::darkTheme(), 0.5);
    // 0xFA and 0x11 halfway: 0x86 (133.5 rounded), 0x14 and 0xFA: 0x87.
    EXPECT_EQ(mid.semanticColors.background.rgba(), 0xFF868687u);
    EXPECT_EQ(mid.radii, AppRadii{});
    EXPECT_EQ(mid.spacings, AppSpacings{});
    // The light card shadows fade out towards the empty dark list.
    ASSERT_EQ(mid.shadows.card.size(), 2);
    // A shadow without a partner in the other list fades by the blend factor: 0.06 becomes about
    // 0.03. The entry stays in the list, so the size is still 2.
    EXPECT_NEAR(mid.shadows.card[0].color.alphaF(), 0.06 * 0.5, 1.0 / 255);
    // At 1.0 the result must equal the dark set exactly, with no rounding remainder.
    const AppThemeData end = AppThemeData::lightTheme().lerp(AppThemeData::darkTheme(), 1.0);
    EXPECT_EQ(end.semanticColors, AppSemanticColors::dark());
}

TEST(AppThemeMode, FollowsModeAndSystemAndBlendsOver200ms)
{
    // The theme is a singleton, so state from other tests can linger; source and mode are set
    // first to give a known light start without a blend.
    AppTheme* theme = AppTheme::instance();
    auto* source = new ManualAppearanceSource(false);
    theme->setAppearanceSource(source);
    theme->setModeImmediately(AppTheme::System);
    EXPECT_FALSE(theme->dark());
    EXPECT_EQ(theme->semanticColors().background.rgba(), 0xFFFAFAFAu);

    source->setDark(true);
    // The dark flag flips at once, while the colours follow the blend progress. The test sets that
    // progress by hand, so it never waits for the 200 ms.
    EXPECT_TRUE(theme->dark());
    EXPECT_EQ(theme->changeDuration(), 200);
    theme->setBlendProgress(0.5);
    EXPECT_EQ(theme->semanticColors().background.rgba(), 0xFF868687u);
    theme->setBlendProgress(1.0);
    EXPECT_EQ(theme->semanticColors().background.rgba(), 0xFF111114u);

    // An explicit light choice ignores the system.
    theme->setModeImmediately(AppTheme::Light);
    EXPECT_FALSE(theme->dark());
    EXPECT_EQ(theme->semanticColors().danger.rgba(), 0xFFE7000Bu);
    // The reverse case: the system now reports light and the explicit dark mode must win.
    source->setDark(false);
    theme->setModeImmediately(AppTheme::Dark);
    EXPECT_TRUE(theme->dark());
    EXPECT_EQ(theme->semanticColors().danger.rgba(), 0xFFFF6467u);
}

TEST(PortalAppearance, ColorSchemeValues)
{
    // Of the three values tried only 1 counts as dark; 0 and 2 both give false, so a plain
    // non-zero test would be wrong.
    EXPECT_TRUE(PortalAppearanceSource::isDarkColorScheme(1));
    EXPECT_FALSE(PortalAppearanceSource::isDarkColorScheme(0));
    EXPECT_FALSE(PortalAppearanceSource::isDarkColorScheme(2));
}

} // namespace
