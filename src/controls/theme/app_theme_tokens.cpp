/*
 * Supplies the colour and shadow values of the light and dark appearances and the arithmetic that
 * mixes any two token sets. Each light() or dark() fills one shared set on its first call and
 * hands out a reference to it. The lerp() methods build a new set field by field: colours go
 * through lerpColor(), plain numbers through lerpNumber(), and shadow lists through lerpShadows(),
 * which also copes with lists of different length. Text styles, radii and spacings have just their
 * lerp() here, as their values are the member defaults in the class definitions.
 */
#include "controls/theme/app_theme_tokens.h"

#include <algorithm>
#include <cmath>

namespace pelu {

namespace {
// The value is read as 0xAARRGGBB. fromRgba() is needed because the QColor constructor that takes
// a QRgb ignores its alpha byte, which would make a border such as 0x0FFFFFFF solid white.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}
// These are set during static initialisation, and the light() and dark() sets copy them on first
// use. Those functions must therefore not be called from another file's static initialiser, which
// may run before this one.
const QColor kWhite = argb(0xFFFFFFFF);
const QColor kBlack = argb(0xFF000000);
// Transparent black, not just any transparent colour: a black shadow blended towards it keeps its
// hue and loses alpha alone.
const QColor kTransparent = argb(0x00000000);

// Rounds to the nearest step and does not truncate: from 250 to 17 at t = 0.25 gives 191.75, so
// 192. The clamp keeps the result a valid channel if t lies outside 0..1.
int lerpChannel(int a, int b, double t)
{
    return std::clamp(int(std::lround(a + (b - a) * t)), 0, 255);
}
} // namespace

// Takes the colour by value, so the caller's stays as it was. The alpha it had is replaced, not
// multiplied: 0.12 gives round(30.6) = 31 whatever it was before. Fractions outside 0..1 end at 0
// or 255.
QColor withAlpha(QColor color, double fraction)
{
    color.setAlpha(std::clamp(int(std::lround(fraction * 255.0)), 0, 255));
    return color;
}

// Mixes the four 8-bit channels independently, without premultiplying by alpha. The light border
// 0xFFE4E4E7 and the dark one 0x0FFFFFFF meet halfway at alpha 135, red and green 242, blue 243.
QColor lerpColor(const QColor& a, const QColor& b, double t)
{
    const QRgb x = a.rgba();
    const QRgb y = b.rgba();
    return QColor::fromRgba(qRgba(lerpChannel(qRed(x), qRed(y), t), lerpChannel(qGreen(x), qGreen(y), t),
                                  lerpChannel(qBlue(x), qBlue(y), t), lerpChannel(qAlpha(x), qAlpha(y), t)));
}

double lerpNumber(double a, double b, double t)
{
    return a + (b - a) * t;
}

// ---- semantic colours ----

const AppSemanticColors& AppSemanticColors::light()
{
    // The lambda runs once, on the first call; C++ makes the initialisation of a local static
    // thread-safe. Later calls return the same object, which stays valid until static objects are
    // destroyed at exit.
    static const AppSemanticColors c = [] {
        AppSemanticColors s;
        s.warning = argb(0xFFB26A00);
        // Reads s.warning, so the base colour has to be assigned first. The same order holds for
        // the other three pairs of base and soft colour.
        s.warningSoft = withAlpha(s.warning, 0.12);
        s.danger = argb(0xFFE7000B);
        s.dangerSoft = withAlpha(s.danger, 0.12);
        s.success = argb(0xFF16A34A);
        s.successSoft = withAlpha(s.success, 0.12);
        s.info = argb(0xFF2563EB);
        s.infoSoft = withAlpha(s.info, 0.12);
        s.scrim = withAlpha(kBlack, 0.35);
        s.inverseSurface = argb(0xFF18181B);
        s.neutralMuted = argb(0xFFA1A1AA);
        s.hoverOverlay = withAlpha(kBlack, 0.06);
        s.background = argb(0xFFFAFAFA);
        s.surface = kWhite;
        s.surfaceMuted = argb(0xFFF4F4F5);
        s.surfaceStrong = argb(0xFFE4E4E7);
        s.inputFill = argb(0xFFF4F4F5);
        s.selectionTint = withAlpha(argb(0xFF18181B), 0.10);
        s.border = argb(0xFFE4E4E7);
        s.borderStrong = argb(0xFFD4D4D8);
        s.focusBorder = argb(0xFFA1A1AA);
        s.primary = argb(0xFF18181B);
        s.onPrimary = argb(0xFFFAFAFA);
        s.accentSurface = argb(0xFFF4F4F5);
        s.onAccentSurface = argb(0xFF18181B);
        s.textPrimary = argb(0xFF18181B);
        s.textSecondary = argb(0xFF71717A);
        s.textTertiary = argb(0xFF71717A);
        s.textDisabled = argb(0xFFA1A1AA);
        s.textOnPrimary = argb(0xFFFAFAFA);
        s.iconOnPrimary = argb(0xFFFAFAFA);
        return s;
    }();
    return c;
}

// Not a plain inversion of the light set: the soft colours use 0.20 alpha in place of 0.12, the
// hover overlay lightens with white where the light one darkens with black, and textTertiary is
// the same grey in both.
const AppSemanticColors& AppSemanticColors::dark()
{
    static const AppSemanticColors c = [] {
        AppSemanticColors s;
        s.warning = argb(0xFFFFB74A);
        s.warningSoft = withAlpha(s.warning, 0.20);
        s.danger = argb(0xFFFF6467);
        s.dangerSoft = withAlpha(s.danger, 0.20);
        s.success = argb(0xFF4ADE80);
        s.successSoft = withAlpha(s.success, 0.20);
        s.info = argb(0xFF60A5FA);
        s.infoSoft = withAlpha(s.info, 0.20);
        s.scrim = withAlpha(kBlack, 0.60);
        s.inverseSurface = argb(0xFFFAFAFA);
        s.neutralMuted = argb(0xFF52525B);
        s.hoverOverlay = withAlpha(kWhite, 0.08);
        s.background = argb(0xFF111114);
        s.surface = argb(0xFF1A1A1E);
        s.surfaceMuted = argb(0xFF222227);
        s.surfaceStrong = argb(0xFF29292F);
        s.inputFill = argb(0xFF0D0D10);
        s.selectionTint = withAlpha(argb(0xFFFAFAFA), 0.07);
        // White at alpha 15 of 255, about 6 %, so this border takes on some of whatever lies under
        // it. The stronger one below has alpha 36, about 14 %. The light set uses solid greys for
        // both.
        s.border = argb(0x0FFFFFFF);
        s.borderStrong = argb(0x24FFFFFF);
        s.focusBorder = argb(0xFF71717A);
        s.primary = argb(0xFFE4E4E7);
        s.onPrimary = argb(0xFF18181B);
        s.accentSurface = argb(0xFF202024);
        s.onAccentSurface = argb(0xFFFAFAFA);
        s.textPrimary = argb(0xFFFAFAFA);
        s.textSecondary = argb(0xFFA1A1AA);
        s.textTertiary = argb(0xFF71717A);
        s.textDisabled = argb(0xFF52525B);
        s.textOnPrimary = argb(0xFF18181B);
        s.iconOnPrimary = argb(0xFF18181B);
        return s;
    }();
    return c;
}

// Returns this set at t = 0 and `o` at t = 1; neither is changed.
AppSemanticColors AppSemanticColors::lerp(const AppSemanticColors& o, double t) const
{
    AppSemanticColors r;
    // clang-format off
#define PELU_L(f) r.f = lerpColor(f, o.f, t);
    // Each use expands to a full statement with its own semicolon. The list must name every colour
    // of the class: one left out stays a default-constructed, invalid QColor in the result, and
    // the compiler does not complain.
    PELU_L(warning) PELU_L(warningSoft) PELU_L(danger) PELU_L(dangerSoft) PELU_L(success)
    PELU_L(successSoft) PELU_L(info) PELU_L(infoSoft) PELU_L(scrim) PELU_L(inverseSurface)
    PELU_L(neutralMuted) PELU_L(hoverOverlay) PELU_L(background) PELU_L(surface) PELU_L(surfaceMuted)
    PELU_L(surfaceStrong) PELU_L(inputFill) PELU_L(selectionTint) PELU_L(border) PELU_L(borderStrong)
    PELU_L(focusBorder) PELU_L(primary) PELU_L(onPrimary) PELU_L(accentSurface) PELU_L(onAccentSurface)
    PELU_L(textPrimary) PELU_L(textSecondary) PELU_L(textTertiary) PELU_L(textDisabled)
    PELU_L(textOnPrimary) PELU_L(iconOnPrimary)
#undef PELU_L
        // clang-format on
        return r;
}

// ---- shadows ----

AppBoxShadow AppBoxShadow::scale(double factor) const
{
    // Hands back an exact copy, sparing the colour a trip through 8-bit rounding in withAlpha().
    if (factor == 1.0)
        return *this;
    AppBoxShadow s = *this;
    // Scales the alpha the colour already has, unlike a bare withAlpha(). At factor 0.5 a black
    // shadow of alpha 10, offset 10 and blur 24 becomes alpha 5, offset 5 and blur 12. Only the
    // alpha is clamped; a factor above 1 still enlarges the geometry.
    s.color = withAlpha(color, std::clamp(color.alphaF() * factor, 0.0, 1.0));
    s.offsetX = offsetX * factor;
    s.offsetY = offsetY * factor;
    s.blurRadius = blurRadius * factor;
    s.spreadRadius = spreadRadius * factor;
    return s;
}

AppBoxShadow AppBoxShadow::lerp(const AppBoxShadow& o, double t) const
{
    AppBoxShadow s;
    s.color = lerpColor(color, o.color, t);
    s.offsetX = lerpNumber(offsetX, o.offsetX, t);
    s.offsetY = lerpNumber(offsetY, o.offsetY, t);
    s.blurRadius = lerpNumber(blurRadius, o.blurRadius, t);
    s.spreadRadius = lerpNumber(spreadRadius, o.spreadRadius, t);
    return s;
}

// Pairs shadows by position, so both sets should list matching shadows in the same order. The
// result is as long as the longer list, even at the ends: light card shadows blended to the empty
// dark list give two invisible shadows at t = 1, which do not compare equal to the dark list.
AppShadowList lerpShadows(const AppShadowList& a, const AppShadowList& b, double t)
{
    AppShadowList out;
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i)
        out.append(a[i].lerp(b[i], t));
    // At most one of the two tail loops runs. Surplus shadows of `a` shrink as t grows: with t =
    // 0.25 an offset of 2 and blur of 8 become 1.5 and 6. Those of `b` grow from nothing in the
    // same way.
    for (qsizetype i = common; i < a.size(); ++i)
        out.append(a[i].scale(1.0 - t));
    for (qsizetype i = common; i < b.size(); ++i)
        out.append(b[i].scale(t));
    return out;
}

AppShadowList scaleShadows(const AppShadowList& shadows, double factor)
{
    AppShadowList out;
    for (const auto& s : shadows)
        out.append(s.scale(factor));
    return out;
}

// Wraps a copy of each shadow in its own QVariant, in list order. An empty list gives an empty
// list, and changes to the result do not reach the tokens.
QVariantList toVariantList(const AppShadowList& shadows)
{
    QVariantList out;
    for (const auto& s : shadows)
        out.append(QVariant::fromValue(s));
    return out;
}

namespace {
// Leaves spreadRadius at its default of 0. Opacity comes in through the colour's alpha.
AppBoxShadow shadow(QColor color, double dx, double dy, double blur)
{
    AppBoxShadow s;
    s.color = color;
    s.offsetX = dx;
    s.offsetY = dy;
    s.blurRadius = blur;
    return s;
}
} // namespace

// ---- surfaces ----

const AppSurfaceElevationTokens& AppSurfaceElevationTokens::light()
{
    static const AppSurfaceElevationTokens c = [] {
        AppSurfaceElevationTokens s;
        s.appBackground = argb(0xFFFAFAFA);
        s.card = kWhite;
        s.cardPressed = argb(0xFFF4F4F5);
        s.cardHighlighted = argb(0xFFF4F4F5);
        // The selection fills are translucent, so the surface beneath shows through; the pressed
        // one is slightly denser, 0.12 against 0.10.
        s.cardSelected = withAlpha(argb(0xFF18181B), 0.10);
        s.cardSelectedPressed = withAlpha(argb(0xFF18181B), 0.12);
        s.inset = argb(0xFFF4F4F5);
        s.cardBorder = argb(0xFFE4E4E7);
        s.cardBorderStrong = argb(0xFFD4D4D8);
        s.resizeHandle = argb(0xFFF4F4F5);
        s.resizeHandleActive = argb(0xFFA1A1AA);
        s.cardShadowNear = withAlpha(kBlack, 0.06);
        s.cardShadowFar = withAlpha(kBlack, 0.04);
        s.cardPressedShadowNear = withAlpha(kBlack, 0.08);
        s.cardPressedShadowFar = withAlpha(kBlack, 0.05);
        s.scrim = withAlpha(kBlack, 0.35);
        s.sidebarShade = withAlpha(kBlack, 0.02);
        s.foreground = argb(0xFF18181B);
        return s;
    }();
    return c;
}

const AppSurfaceElevationTokens& AppSurfaceElevationTokens::dark()
{
    static const AppSurfaceElevationTokens c = [] {
        AppSurfaceElevationTokens s;
        s.appBackground = argb(0xFF111114);
        s.card = argb(0xFF1A1A1E);
        // In the dark set a pressed or highlighted card gets lighter than `card`, while in the
        // light set it gets darker.
        s.cardPressed = argb(0xFF29292F);
        s.cardHighlighted = argb(0xFF222227);
        s.cardSelected = withAlpha(argb(0xFFFAFAFA), 0.07);
        s.cardSelectedPressed = withAlpha(argb(0xFFFAFAFA), 0.09);
        s.inset = argb(0xFF0D0D10);
        s.cardBorder = argb(0x0FFFFFFF);
        s.cardBorderStrong = argb(0x24FFFFFF);
        s.resizeHandle = argb(0xFF1A1A1E);
        s.resizeHandleActive = argb(0xFFA1A1AA);
        // The card shadows are switched off by colour alone. cardShadow() still returns two
        // entries here, both fully transparent, whereas AppShadows::dark() leaves its card lists
        // empty.
        s.cardShadowNear = kTransparent;
        s.cardShadowFar = kTransparent;
        s.cardPressedShadowNear = kTransparent;
        s.cardPressedShadowFar = kTransparent;
        s.scrim = withAlpha(kBlack, 0.60);
        s.sidebarShade = kTransparent;
        s.foreground = argb(0xFFFAFAFA);
        return s;
    }();
    return c;
}

// Combines this object's colours with fixed offsets and blurs, the near shadow first and the far
// one second. On a blended set the colours are the blended ones, but `pressed` switches the
// geometry at once: the near shadow goes from offset 2, blur 8 to offset 1, blur 6.
QList<AppBoxShadow> AppSurfaceElevationTokens::cardShadow(bool pressed) const
{
    if (pressed)
        return {shadow(cardPressedShadowNear, 0, 1, 6), shadow(cardPressedShadowFar, 0, 6, 16)};
    return {shadow(cardShadowNear, 0, 2, 8), shadow(cardShadowFar, 0, 10, 24)};
}

AppSurfaceElevationTokens AppSurfaceElevationTokens::lerp(const AppSurfaceElevationTokens& o, double t) const
{
    AppSurfaceElevationTokens r;
    // clang-format off
#define PELU_L(f) r.f = lerpColor(f, o.f, t);
    // Fading to the dark set halves a near shadow of alpha 15 to 7.5, rounded to 8, at t = 0.5. As
    // in the other colour lists, a field missing here would come out invalid.
    PELU_L(appBackground) PELU_L(card) PELU_L(cardPressed) PELU_L(cardHighlighted) PELU_L(cardSelected)
    PELU_L(cardSelectedPressed) PELU_L(inset) PELU_L(cardBorder) PELU_L(cardBorderStrong)
    PELU_L(resizeHandle) PELU_L(resizeHandleActive) PELU_L(cardShadowNear) PELU_L(cardShadowFar)
    PELU_L(cardPressedShadowNear) PELU_L(cardPressedShadowFar) PELU_L(scrim) PELU_L(sidebarShade)
    PELU_L(foreground)
#undef PELU_L
        // clang-format on
        return r;
}

const AppShadows& AppShadows::light()
{
    static const AppShadows c = [] {
        AppShadows s;
        // Repeats the colours and geometry that AppSurfaceElevationTokens::light() and
        // cardShadow() yield. The two are not linked, so a change to one has to be made in the
        // other to keep them equal.
        s.card = {shadow(withAlpha(kBlack, 0.06), 0, 2, 8), shadow(withAlpha(kBlack, 0.04), 0, 10, 24)};
        s.cardPressed = {shadow(withAlpha(kBlack, 0.08), 0, 1, 6), shadow(withAlpha(kBlack, 0.05), 0, 6, 16)};
        s.dialog = {shadow(withAlpha(kBlack, 0.16), 0, 8, 24)};
        s.toast = {shadow(withAlpha(kBlack, 0.12), 0, 4, 12)};
        return s;
    }();
    return c;
}

const AppShadows& AppShadows::dark()
{
    static const AppShadows c = [] {
        AppShadows s;
        // `card` and `cardPressed` are not assigned and so stay empty: dark cards have no shadow.
        // Dialogs and toasts keep the light geometry with a denser black.
        s.dialog = {shadow(withAlpha(kBlack, 0.40), 0, 8, 24)};
        s.toast = {shadow(withAlpha(kBlack, 0.30), 0, 4, 12)};
        return s;
    }();
    return c;
}

// Between light and dark, the dialog and toast lists have one shadow on each side and mix
// directly, while the card lists fade in or out through scale().
AppShadows AppShadows::lerp(const AppShadows& o, double t) const
{
    AppShadows r;
    r.card = lerpShadows(card, o.card, t);
    r.cardPressed = lerpShadows(cardPressed, o.cardPressed, t);
    r.dialog = lerpShadows(dialog, o.dialog, t);
    r.toast = lerpShadows(toast, o.toast, t);
    return r;
}

// The class has no light or dark variant; two objects with the default values give those same
// values at any t. A radius not listed here would keep its default in the result and ignore both
// inputs.
AppRadii AppRadii::lerp(const AppRadii& o, double t) const
{
    AppRadii r;
    r.none = lerpNumber(none, o.none, t);
    r.xs = lerpNumber(xs, o.xs, t);
    r.sm = lerpNumber(sm, o.sm, t);
    r.md = lerpNumber(md, o.md, t);
    r.lg = lerpNumber(lg, o.lg, t);
    r.xl = lerpNumber(xl, o.xl, t);
    r.full = lerpNumber(full, o.full, t);
    return r;
}

// The same macro name as in the colour sets, but defined with lerpNumber(); that is why each list
// undefines it at its end.
AppSpacings AppSpacings::lerp(const AppSpacings& o, double t) const
{
    AppSpacings r;
    // clang-format off
#define PELU_L(f) r.f = lerpNumber(f, o.f, t);
    PELU_L(none) PELU_L(xs) PELU_L(sm) PELU_L(md) PELU_L(lg) PELU_L(xl) PELU_L(xxl) PELU_L(xxxl)
    PELU_L(huge) PELU_L(pagePadding) PELU_L(cardPadding) PELU_L(listGap) PELU_L(sectionGap)
    PELU_L(itemGap) PELU_L(dialogPadding) PELU_L(panelPadding) PELU_L(controlGap)
    PELU_L(fieldPaddingHorizontal) PELU_L(fieldPaddingVertical)
#undef PELU_L
        // clang-format on
        return r;
}

AppTextStyle AppTextStyle::lerp(const AppTextStyle& o, double t) const
{
    AppTextStyle r;
    r.size = lerpNumber(size, o.size, t);
    r.lineHeight = lerpNumber(lineHeight, o.lineHeight, t);
    // The weight is an integer, so it is rounded while the other three fields may turn out
    // fractional: 400 to 600 at t = 0.333 gives 466.6, so 467.
    r.weight = int(std::lround(lerpNumber(weight, o.weight, t)));
    r.letterSpacing = lerpNumber(letterSpacing, o.letterSpacing, t);
    return r;
}

// Hands each named style to AppTextStyle::lerp(). A style left out would keep its built-in default
// and not follow either input.
AppTextStyles AppTextStyles::lerp(const AppTextStyles& o, double t) const
{
    AppTextStyles r;
    r.sectionTitle = sectionTitle.lerp(o.sectionTitle, t);
    r.cardTitle = cardTitle.lerp(o.cardTitle, t);
    r.body = body.lerp(o.body, t);
    r.bodyEmphasized = bodyEmphasized.lerp(o.bodyEmphasized, t);
    r.caption = caption.lerp(o.caption, t);
    r.captionEmphasized = captionEmphasized.lerp(o.captionEmphasized, t);
    r.overline = overline.lerp(o.overline, t);
    r.button = button.lerp(o.button, t);
    return r;
}

// ---- colour scheme ----

const AppColorScheme& AppColorScheme::light()
{
    // The values are written out again, not read from AppSemanticColors, though many match it.
    // Mind the names: `surface` here equals `background` there, and `surfaceContainerHighest`
    // equals `surface` there. A change to one set needs the same change in the other.
    static const AppColorScheme c = [] {
        AppColorScheme s;
        s.primary = argb(0xFF18181B);
        s.onPrimary = argb(0xFFFAFAFA);
        s.secondary = argb(0xFF52525B);
        s.onSecondary = argb(0xFFFAFAFA);
        s.tertiary = argb(0xFF71717A);
        s.onTertiary = argb(0xFFFAFAFA);
        s.container = argb(0xFFF4F4F5);
        s.onContainer = argb(0xFF18181B);
        s.error = argb(0xFFE7000B);
        s.onError = kWhite;
        s.errorContainer = argb(0xFFFFE2E2);
        s.onErrorContainer = argb(0xFFE7000B);
        s.surface = argb(0xFFFAFAFA);
        s.onSurface = argb(0xFF18181B);
        s.surfaceContainerHighest = kWhite;
        s.onSurfaceVariant = argb(0xFF71717A);
        s.outline = argb(0xFFD4D4D8);
        s.outlineVariant = argb(0xFFE4E4E7);
        s.shadow = kBlack;
        s.scrim = withAlpha(kBlack, 0.35);
        s.inverseSurface = argb(0xFF18181B);
        s.onInverseSurface = argb(0xFFFAFAFA);
        return s;
    }();
    return c;
}

// The pairs swap contrast here: accents such as primary and error are light, so the colours drawn
// on them are near black. The exception is errorContainer, a dark red with white on it.
const AppColorScheme& AppColorScheme::dark()
{
    static const AppColorScheme c = [] {
        AppColorScheme s;
        s.primary = argb(0xFFE4E4E7);
        s.onPrimary = argb(0xFF18181B);
        s.secondary = argb(0xFFA1A1AA);
        s.onSecondary = argb(0xFF09090B);
        s.tertiary = argb(0xFFA1A1AA);
        s.onTertiary = argb(0xFF09090B);
        s.container = argb(0xFF202024);
        s.onContainer = argb(0xFFFAFAFA);
        s.error = argb(0xFFFF6467);
        s.onError = argb(0xFF18181B);
        s.errorContainer = argb(0xFF82181A);
        s.onErrorContainer = kWhite;
        s.surface = argb(0xFF111114);
        s.onSurface = argb(0xFFFAFAFA);
        s.surfaceContainerHighest = argb(0xFF1A1A1E);
        s.onSurfaceVariant = argb(0xFFA1A1AA);
        // The same translucent whites as the dark borderStrong and border, so the outlines depend
        // on what is behind them.
        s.outline = argb(0x24FFFFFF);
        s.outlineVariant = argb(0x0FFFFFFF);
        s.shadow = kBlack;
        s.scrim = withAlpha(kBlack, 0.60);
        s.inverseSurface = argb(0xFFFAFAFA);
        s.onInverseSurface = argb(0xFF18181B);
        return s;
    }();
    return c;
}

AppColorScheme AppColorScheme::lerp(const AppColorScheme& o, double t) const
{
    AppColorScheme r;
    // clang-format off
#define PELU_L(f) r.f = lerpColor(f, o.f, t);
    // `shadow` is black in both built-in sets, so it stays constant while the other roles move.
    // New roles have to be added to this list as well.
    PELU_L(primary) PELU_L(onPrimary) PELU_L(secondary) PELU_L(onSecondary) PELU_L(tertiary)
    PELU_L(onTertiary) PELU_L(container) PELU_L(onContainer) PELU_L(error) PELU_L(onError)
    PELU_L(errorContainer) PELU_L(onErrorContainer) PELU_L(surface) PELU_L(onSurface)
    PELU_L(surfaceContainerHighest) PELU_L(onSurfaceVariant) PELU_L(outline) PELU_L(outlineVariant)
    PELU_L(shadow) PELU_L(scrim) PELU_L(inverseSurface) PELU_L(onInverseSurface)
#undef PELU_L
        // clang-format on
        return r;
}

} // namespace pelu
