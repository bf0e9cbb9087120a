/*
 * Defines the value types that carry the theme's colours, shadows, radii, spacings and text styles
 * to C++ and QML, with the helpers that mix them. Each type is a plain copyable bundle of public
 * members with a member-wise lerp() and a defaulted comparison. The three colour bundles and the
 * shadows have shared light() and dark() sets; radii, spacings and text styles carry their values
 * as member defaults. AppTheme holds one of each and signals tokensChanged for them as a whole, so
 * the members need no change signals of their own.
 */
#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// Colour with its alpha set to `fraction` (0..1).
QColor withAlpha(QColor color, double fraction);
// Channel-wise mix of two colours at t (0..1).
QColor lerpColor(const QColor& a, const QColor& b, double t);
// Linear and without a clamp: 4 to 8 at t = 0.25 gives 5, and a t outside 0..1 runs past the ends.
double lerpNumber(double a, double b, double t);

// Colours named by meaning. The properties are CONSTANT because a QML binding gets its updates
// from AppTheme's `semanticColors` property, which delivers a whole new object on tokensChanged. A
// new colour needs a property, a member, a value in both light() and dark(), and an entry in
// lerp().
class AppSemanticColors {
    Q_GADGET
    QML_VALUE_TYPE(appSemanticColors)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
    Q_PROPERTY(QColor warningSoft MEMBER warningSoft CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
    Q_PROPERTY(QColor dangerSoft MEMBER dangerSoft CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor successSoft MEMBER successSoft CONSTANT)
    Q_PROPERTY(QColor info MEMBER info CONSTANT)
    Q_PROPERTY(QColor infoSoft MEMBER infoSoft CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor neutralMuted MEMBER neutralMuted CONSTANT)
    Q_PROPERTY(QColor hoverOverlay MEMBER hoverOverlay CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceMuted MEMBER surfaceMuted CONSTANT)
    Q_PROPERTY(QColor surfaceStrong MEMBER surfaceStrong CONSTANT)
    Q_PROPERTY(QColor inputFill MEMBER inputFill CONSTANT)
    Q_PROPERTY(QColor selectionTint MEMBER selectionTint CONSTANT)
    Q_PROPERTY(QColor border MEMBER border CONSTANT)
    Q_PROPERTY(QColor borderStrong MEMBER borderStrong CONSTANT)
    Q_PROPERTY(QColor focusBorder MEMBER focusBorder CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor accentSurface MEMBER accentSurface CONSTANT)
    Q_PROPERTY(QColor onAccentSurface MEMBER onAccentSurface CONSTANT)
    Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary MEMBER textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary MEMBER textTertiary CONSTANT)
    Q_PROPERTY(QColor textDisabled MEMBER textDisabled CONSTANT)
    Q_PROPERTY(QColor textOnPrimary MEMBER textOnPrimary CONSTANT)
    Q_PROPERTY(QColor iconOnPrimary MEMBER iconOnPrimary CONSTANT)
public:
    // A default-constructed object holds invalid colours; light(), dark() or lerp() fill them in.
    QColor warning, warningSoft, danger, dangerSoft, success, successSoft, info, infoSoft, scrim, inverseSurface,
        neutralMuted, hoverOverlay, background, surface, surfaceMuted, surfaceStrong, inputFill, selectionTint, border,
        borderStrong, focusBorder, primary, onPrimary, accentSurface, onAccentSurface, textPrimary, textSecondary,
        textTertiary, textDisabled, textOnPrimary, iconOnPrimary;

    // Returns a reference to one shared, read-only object, built on the first call. Copy it to
    // make a variant.
    static const AppSemanticColors& light();
    static const AppSemanticColors& dark();
    // t = 0 gives this set, t = 1 gives `other`, and values between give a new set with each
    // colour mixed on its own.
    AppSemanticColors lerp(const AppSemanticColors& other, double t) const;
    // Compares all members, so a newly added one is covered without further work.
    bool operator==(const AppSemanticColors&) const = default;
};

// One shadow layer. A surface's shadow is a list of these, and the order of the list matters to
// lerpShadows(), which pairs layers by position.
class AppBoxShadow {
    Q_GADGET
    QML_VALUE_TYPE(appBoxShadow)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(double offsetX MEMBER offsetX CONSTANT)
    Q_PROPERTY(double offsetY MEMBER offsetY CONSTANT)
    Q_PROPERTY(double blurRadius MEMBER blurRadius CONSTANT)
    Q_PROPERTY(double spreadRadius MEMBER spreadRadius CONSTANT)
public:
    // Its alpha is the shadow's opacity; there is no separate field for it. scale() and lerp()
    // both work on that alpha.
    QColor color;
    // Positive y offsets point down in Qt's coordinates; the built-in sets use 0 for x and
    // positive values for y.
    double offsetX = 0;
    double offsetY = 0;
    double blurRadius = 0;
    double spreadRadius = 0;

    // Opacity, offsets, blur and spread multiplied by `factor`.
    AppBoxShadow scale(double factor) const;
    // For two layers that both exist. A layer with no partner goes through scale() instead, which
    // shrinks it to nothing.
    AppBoxShadow lerp(const AppBoxShadow& other, double t) const;
    // The numbers are compared exactly, with no tolerance, so a blended shadow may differ from a
    // near-identical one.
    bool operator==(const AppBoxShadow&) const = default;
};

using AppShadowList = QList<AppBoxShadow>;
// Shadow by shadow; a shadow missing on one side fades from or to nothing.
AppShadowList lerpShadows(const AppShadowList& a, const AppShadowList& b, double t);
// Keeps the number of layers: a factor of 0 gives as many fully transparent shadows of zero size,
// not an empty list. A factor of 1 returns them unchanged.
AppShadowList scaleShadows(const AppShadowList& shadows, double factor);
// The form in which QML can read a shadow list: each element is a QVariant holding an appBoxShadow
// value.
QVariantList toVariantList(const AppShadowList& shadows);

// Colours of the stacked surfaces, with card shadows stored as four colours rather than as
// finished shadows. That lets the whole set blend as plain colours, and cardShadow() adds the
// geometry on demand. A new member needs the same places as in AppSemanticColors: property,
// member, both sets and lerp().
class AppSurfaceElevationTokens {
    Q_GADGET
    QML_VALUE_TYPE(appSurfaceTokens)
    Q_PROPERTY(QColor appBackground MEMBER appBackground CONSTANT)
    Q_PROPERTY(QColor card MEMBER card CONSTANT)
    Q_PROPERTY(QColor cardPressed MEMBER cardPressed CONSTANT)
    Q_PROPERTY(QColor cardHighlighted MEMBER cardHighlighted CONSTANT)
    Q_PROPERTY(QColor cardSelected MEMBER cardSelected CONSTANT)
    Q_PROPERTY(QColor cardSelectedPressed MEMBER cardSelectedPressed CONSTANT)
    Q_PROPERTY(QColor inset MEMBER inset CONSTANT)
    Q_PROPERTY(QColor cardBorder MEMBER cardBorder CONSTANT)
    Q_PROPERTY(QColor cardBorderStrong MEMBER cardBorderStrong CONSTANT)
    Q_PROPERTY(QColor resizeHandle MEMBER resizeHandle CONSTANT)
    Q_PROPERTY(QColor resizeHandleActive MEMBER resizeHandleActive CONSTANT)
    Q_PROPERTY(QColor cardShadowNear MEMBER cardShadowNear CONSTANT)
    Q_PROPERTY(QColor cardShadowFar MEMBER cardShadowFar CONSTANT)
    Q_PROPERTY(QColor cardPressedShadowNear MEMBER cardPressedShadowNear CONSTANT)
    Q_PROPERTY(QColor cardPressedShadowFar MEMBER cardPressedShadowFar CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor sidebarShade MEMBER sidebarShade CONSTANT)
    Q_PROPERTY(QColor foreground MEMBER foreground CONSTANT)
public:
    QColor appBackground, card, cardPressed, cardHighlighted, cardSelected, cardSelectedPressed, inset, cardBorder,
        cardBorderStrong, resizeHandle, resizeHandleActive, cardShadowNear, cardShadowFar, cardPressedShadowNear,
        cardPressedShadowFar, scrim, sidebarShade, foreground;

    // Shared sets, built on first use like those of the semantic colours.
    static const AppSurfaceElevationTokens& light();
    static const AppSurfaceElevationTokens& dark();
    // Built anew on each call from the current colours: two layers, near then far. In the dark set
    // both are present but transparent, so a caller cannot use the list's length to tell whether a
    // shadow shows.
    QList<AppBoxShadow> cardShadow(bool pressed = false) const;
    // The same for QML: a list of shadows.
    Q_INVOKABLE QVariantList cardShadowList(bool pressed = false) const { return toVariantList(cardShadow(pressed)); }
    // Also blends the four shadow colours, so cardShadow() on the result gives shadows partway
    // between the two sets.
    AppSurfaceElevationTokens lerp(const AppSurfaceElevationTokens& other, double t) const;
    bool operator==(const AppSurfaceElevationTokens&) const = default;
};

// Finished shadow lists for each kind of surface. C++ uses the typed lists, while QML sees
// properties of the same names that return QVariantList through the ...List() getters.
class AppShadows {
    Q_GADGET
    QML_VALUE_TYPE(appShadows)
    Q_PROPERTY(QVariantList card READ cardList CONSTANT)
    Q_PROPERTY(QVariantList cardPressed READ cardPressedList CONSTANT)
    Q_PROPERTY(QVariantList dialog READ dialogList CONSTANT)
    Q_PROPERTY(QVariantList toast READ toastList CONSTANT)
public:
    // Converts the list at each read. QML code that needs it several times does better to keep the
    // result.
    QVariantList cardList() const { return toVariantList(card); }
    QVariantList cardPressedList() const { return toVariantList(cardPressed); }
    QVariantList dialogList() const { return toVariantList(dialog); }
    QVariantList toastList() const { return toVariantList(toast); }
    // Empty means no shadow. The dark set relies on this for `card` and `cardPressed`.
    AppShadowList card, cardPressed, dialog, toast;

    static const AppShadows& light();
    static const AppShadows& dark();
    // Lists of unequal length are allowed; the result has the longer length, with the surplus
    // layers faded.
    AppShadows lerp(const AppShadows& other, double t) const;
    bool operator==(const AppShadows&) const = default;
};

// Corner radii, the same in light and dark: the member defaults are the values, and AppThemeData
// gets them by plain construction unless it assigns others.
class AppRadii {
    Q_GADGET
    QML_VALUE_TYPE(appRadii)
    Q_PROPERTY(double none MEMBER none CONSTANT)
    Q_PROPERTY(double xs MEMBER xs CONSTANT)
    Q_PROPERTY(double sm MEMBER sm CONSTANT)
    Q_PROPERTY(double md MEMBER md CONSTANT)
    Q_PROPERTY(double lg MEMBER lg CONSTANT)
    Q_PROPERTY(double xl MEMBER xl CONSTANT)
    Q_PROPERTY(double full MEMBER full CONSTANT)
public:
    // Changing a number here changes both appearances. A new radius also needs a property and a
    // line in lerp().
    double none = 0, xs = 4, sm = 8, md = 12, lg = 16, xl = 20, full = 999;
    AppRadii lerp(const AppRadii& other, double t) const;
    bool operator==(const AppRadii&) const = default;
};

// Gaps and paddings, likewise independent of the appearance. The first row is a general scale; the
// second names values by where they are used.
class AppSpacings {
    Q_GADGET
    QML_VALUE_TYPE(appSpacings)
    Q_PROPERTY(double none MEMBER none CONSTANT)
    Q_PROPERTY(double xs MEMBER xs CONSTANT)
    Q_PROPERTY(double sm MEMBER sm CONSTANT)
    Q_PROPERTY(double md MEMBER md CONSTANT)
    Q_PROPERTY(double lg MEMBER lg CONSTANT)
    Q_PROPERTY(double xl MEMBER xl CONSTANT)
    Q_PROPERTY(double xxl MEMBER xxl CONSTANT)
    Q_PROPERTY(double xxxl MEMBER xxxl CONSTANT)
    Q_PROPERTY(double huge MEMBER huge CONSTANT)
    Q_PROPERTY(double pagePadding MEMBER pagePadding CONSTANT)
    Q_PROPERTY(double cardPadding MEMBER cardPadding CONSTANT)
    Q_PROPERTY(double listGap MEMBER listGap CONSTANT)
    Q_PROPERTY(double sectionGap MEMBER sectionGap CONSTANT)
    Q_PROPERTY(double itemGap MEMBER itemGap CONSTANT)
    Q_PROPERTY(double dialogPadding MEMBER dialogPadding CONSTANT)
    Q_PROPERTY(double panelPadding MEMBER panelPadding CONSTANT)
    Q_PROPERTY(double controlGap MEMBER controlGap CONSTANT)
    Q_PROPERTY(double fieldPaddingHorizontal MEMBER fieldPaddingHorizontal CONSTANT)
    Q_PROPERTY(double fieldPaddingVertical MEMBER fieldPaddingVertical CONSTANT)
public:
    // The two groups are independent numbers: raising `lg` from 16 does not move pagePadding,
    // which is also 16.
    double none = 0, xs = 4, sm = 8, md = 12, lg = 16, xl = 20, xxl = 24, xxxl = 32, huge = 48;
    // Further values, in their fixed order.
    double pagePadding = 16, cardPadding = 12, listGap = 8, sectionGap = 16, itemGap = 12, dialogPadding = 24,
           panelPadding = 16, controlGap = 12, fieldPaddingHorizontal = 14, fieldPaddingVertical = 12;
    // Gives fractional values when the inputs differ: 12 to 14 at t = 0.25 is 12.5.
    AppSpacings lerp(const AppSpacings& other, double t) const;
    bool operator==(const AppSpacings&) const = default;
};

// One text style: pixel size, line height in pixels, weight (100..900), letter spacing.
class AppTextStyle {
    Q_GADGET
    QML_VALUE_TYPE(appTextStyle)
    Q_PROPERTY(double size MEMBER size CONSTANT)
    Q_PROPERTY(double lineHeight MEMBER lineHeight CONSTANT)
    Q_PROPERTY(int weight MEMBER weight CONSTANT)
    Q_PROPERTY(double letterSpacing MEMBER letterSpacing CONSTANT)
public:
    // These defaults apply to a style that is constructed without values; the styles in
    // AppTextStyles set all four. Their order is part of the contract, because those initialisers
    // list the values by position.
    double size = 14;
    double lineHeight = 20;
    int weight = 400;
    double letterSpacing = 0;
    // Rounds the weight to a whole number, since it is an int; the other fields keep their
    // fractions.
    AppTextStyle lerp(const AppTextStyle& other, double t) const;
    bool operator==(const AppTextStyle&) const = default;
};

// The named text styles, shared by light and dark. Since the type names in Q_PROPERTY are taken
// literally by the meta-object compiler, they are written with their namespace.
class AppTextStyles {
    Q_GADGET
    QML_VALUE_TYPE(appTextStyles)
    Q_PROPERTY(pelu::AppTextStyle sectionTitle MEMBER sectionTitle CONSTANT)
    Q_PROPERTY(pelu::AppTextStyle cardTitle MEMBER cardTitle CONSTANT)
    Q_PROPERTY(pelu::AppTextStyle body MEMBER body CONSTANT)
    Q_PROPERTY(pelu::AppTextStyle bodyEmphasized MEMBER bodyEmphasized CONSTANT)
    Q_PROPERTY(pelu::AppTextStyle caption MEMBER caption CONSTANT)
    Q_PROPERTY(pelu::AppTextStyle captionEmphasized MEMBER captionEmphasized CONSTANT)
    Q_PROPERTY(pelu::AppTextStyle overline MEMBER overline CONSTANT)
    Q_PROPERTY(pelu::AppTextStyle button MEMBER button CONSTANT)
public:
    // Read as size 18, line height 24, weight 600, letter spacing -0.2. This brace form needs
    // AppTextStyle to stay an aggregate: giving it a constructor, or reordering its fields, would
    // break or silently shift the values below.
    AppTextStyle sectionTitle{18, 24, 600, -0.2};
    AppTextStyle cardTitle{16, 22, 600, -0.1};
    AppTextStyle body{14, 22, 400, 0};
    AppTextStyle bodyEmphasized{14, 22, 600, 0};
    AppTextStyle caption{12, 18, 400, 0};
    AppTextStyle captionEmphasized{12, 18, 600, 0};
    AppTextStyle overline{11, 16, 600, 0.3};
    AppTextStyle button{14, 20, 600, 0};
    // Blends each style separately with AppTextStyle::lerp().
    AppTextStyles lerp(const AppTextStyles& other, double t) const;
    bool operator==(const AppTextStyles&) const = default;
};

// Roles of the colour scheme handed to the controls.
class AppColorScheme {
    Q_GADGET
    QML_VALUE_TYPE(appColorScheme)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
    Q_PROPERTY(QColor container MEMBER container CONSTANT)
    Q_PROPERTY(QColor onContainer MEMBER onContainer CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface CONSTANT)
public:
    // Mostly pairs: a role and the `on...` colour for what is drawn on top of it. Change both
    // together to keep the contrast. As in the other colour sets, the members are invalid until a
    // set is filled.
    QColor primary, onPrimary, secondary, onSecondary, tertiary, onTertiary, container, onContainer, error, onError,
        errorContainer, onErrorContainer, surface, onSurface, surfaceContainerHighest, onSurfaceVariant, outline,
        outlineVariant, shadow, scrim, inverseSurface, onInverseSurface;

    // Separate from the sets in AppSemanticColors even where the colours agree; neither is derived
    // from the other.
    static const AppColorScheme& light();
    static const AppColorScheme& dark();
    // Mixes both halves of a pair at the same t. Where they trade light for dark, as primary and
    // onPrimary do, their contrast drops in the middle of the change.
    AppColorScheme lerp(const AppColorScheme& other, double t) const;
    bool operator==(const AppColorScheme&) const = default;
};

} // namespace pelu

// Qt requires this macro outside any namespace, with the fully qualified type name. It makes
// AppBoxShadow known to QVariant, which toVariantList() wraps it in.
Q_DECLARE_METATYPE(pelu::AppBoxShadow)
