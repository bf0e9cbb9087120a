/*
 * Holds the current theme and blends it between light and dark. The mode and the system appearance
 * both feed updateTarget(), which picks the target theme and either starts the animation or jumps
 * to the end. Each step passes through applyProgress(), which computes the current tokens, writes
 * them to the registered palettes and only then signals. Everything drawn from the theme therefore
 * reads current_, while from_ and target_ stay fixed during a blend.
 */
#include "controls/theme/app_theme.h"

#include <QEasingCurve>
#include <QJSEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace pelu {

const AppThemeData& AppThemeData::lightTheme()
{
    // Radii, spacings and text styles are default-constructed in both themes; the other groups
    // have a light and a dark set.
    static const AppThemeData d{false,
                                AppSemanticColors::light(),
                                AppSurfaceElevationTokens::light(),
                                AppShadows::light(),
                                AppRadii{},
                                AppSpacings{},
                                AppTextStyles{},
                                AppColorScheme::light()};
    return d;
}

const AppThemeData& AppThemeData::darkTheme()
{
    static const AppThemeData d{true,
                                AppSemanticColors::dark(),
                                AppSurfaceElevationTokens::dark(),
                                AppShadows::dark(),
                                AppRadii{},
                                AppSpacings{},
                                AppTextStyles{},
                                AppColorScheme::dark()};
    return d;
}

// Gives this theme at t = 0 and the other at t = 1, group by group.
AppThemeData AppThemeData::lerp(const AppThemeData& o, double t) const
{
    AppThemeData r;
    // A flag cannot be blended, so it flips halfway: 0.49 keeps this theme's value, 0.5 takes the
    // other's.
    r.dark = t < 0.5 ? dark : o.dark;
    r.semanticColors = semanticColors.lerp(o.semanticColors, t);
    r.surfaces = surfaces.lerp(o.surfaces, t);
    r.shadows = shadows.lerp(o.shadows, t);
    r.radii = radii.lerp(o.radii, t);
    r.spacings = spacings.lerp(o.spacings, t);
    r.textStyles = textStyles.lerp(o.textStyles, t);
    r.colorScheme = colorScheme.lerp(o.colorScheme, t);
    return r;
}

AppTheme* AppTheme::instance()
{
    static AppTheme* theme = new AppTheme();
    return theme;
}

AppTheme* AppTheme::create(QQmlEngine*, QJSEngine*)
{
    AppTheme* theme = instance();
    // The instance is a process-wide static, so the QML engine must not collect it.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

AppTheme::AppTheme(QObject* parent) : QObject(parent)
{
    // Has to come before the appearance source is set, because updateTarget() compares with
    // target_.dark. The theme starts light, so a system that is already dark starts a blend from
    // light.
    from_ = target_ = current_ = AppThemeData::lightTheme();
    animation_.setDuration(kChangeDurationMs);
    animation_.setEasingCurve(QEasingCurve::Linear);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    setAppearanceSource(new PortalAppearanceSource());
}

// Takes ownership of the source and deletes the previous one. Null is allowed and makes the system
// count as light.
void AppTheme::setAppearanceSource(SystemAppearanceSource* source)
{
    if (source_ == source)
        return;
    // Read before the delete, since systemDark() asks the old source.
    const bool before = systemDark();
    delete source_;
    source_ = source;
    if (source_) {
        source_->setParent(this);
        // The signal goes out in any mode; with a fixed light or dark mode updateTarget() then
        // finds the target unchanged and returns.
        connect(source_, &SystemAppearanceSource::darkChanged, this, [this] {
            emit systemDarkChanged();
            updateTarget(true);
        });
    }
    if (before != systemDark())
        emit systemDarkChanged();
    updateTarget(true);
}

bool AppTheme::systemDark() const
{
    return source_ && source_->isDark();
}

void AppTheme::setMode(int mode)
{
    // A value outside the enum's range falls back to following the system.
    if (mode < System || mode > Dark)
        mode = System;
    if (mode_ == mode)
        return;
    mode_ = mode;
    emit modeChanged();
    updateTarget(true);
}

void AppTheme::setModeImmediately(int mode)
{
    if (mode < System || mode > Dark)
        mode = System;
    if (mode_ != mode) {
        mode_ = mode;
        emit modeChanged();
    }
    updateTarget(false);
    // updateTarget() returns early when the target is already right, so a blend still running
    // towards it is finished here. If the target did change, the animation has been stopped
    // already and this is skipped.
    if (animation_.state() == QAbstractAnimation::Running) {
        animation_.stop();
        applyProgress(1.0);
    }
}

void AppTheme::updateTarget(bool animate)
{
    const bool wantDark = mode_ == Dark || (mode_ == System && systemDark());
    // Compares with the target and not with the current colours, so repeating a request during a
    // blend does not restart it.
    if (wantDark == target_.dark)
        return;
    // Starts from the colours now shown: turning back at 0.3 on the way to dark blends from that
    // 30 percent mix to light, without a jump.
    from_ = current_;
    target_ = wantDark ? AppThemeData::darkTheme() : AppThemeData::lightTheme();
    // Sent while current_ still holds the old tokens; tokensChanged follows from applyProgress().
    emit darkChanged();
    animation_.stop();
    if (!animate) {
        applyProgress(1.0);
        return;
    }
    progress_ = 0.0;
    animation_.start();
}

void AppTheme::applyProgress(double t)
{
    progress_ = t;
    // The end state is a copy of the target itself, free of rounding from the blend.
    current_ = t >= 1.0 ? target_ : from_.lerp(target_, t);
    // A QPointer becomes null when its object is destroyed, and writePalette() dereferences its
    // target without a check.
    paletteTargets_.removeAll(nullptr);
    for (const QPointer<QObject>& target : std::as_const(paletteTargets_))
        writePalette(target);
    emit tokensChanged();
    // Also sent for a change without animation, which arrives here with 1.0 directly.
    if (t >= 1.0)
        emit changeEnded();
}

// Builds a palette from the tokens as they stand, so during a blend it holds the mixed colours.
QPalette AppTheme::palette() const
{
    const AppSemanticColors& c = current_.semanticColors;
    QPalette p;
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, c.surface},
        {QPalette::WindowText, c.textPrimary},
        {QPalette::Base, c.inputFill},
        {QPalette::AlternateBase, c.surfaceMuted},
        {QPalette::Text, c.textPrimary},
        {QPalette::PlaceholderText, c.textTertiary},
        {QPalette::Button, c.surface},
        {QPalette::ButtonText, c.textPrimary},
        {QPalette::BrightText, c.onPrimary},
        {QPalette::Highlight, c.selectionTint},
        {QPalette::HighlightedText, c.textPrimary},
        {QPalette::Light, c.surfaceMuted},
        {QPalette::Midlight, c.surfaceStrong},
        {QPalette::Mid, c.neutralMuted},
        {QPalette::Dark, c.focusBorder},
        {QPalette::Shadow, QColor(Qt::black)},
        {QPalette::ToolTipBase, c.inverseSurface},
        {QPalette::ToolTipText, c.background},
        {QPalette::Link, c.info},
        {QPalette::LinkVisited, c.info},
    };
    for (const auto& [role, color] : roles)
        p.setColor(QPalette::All, role, color);
    // Must follow the loop above: QPalette::All includes the disabled group and would overwrite
    // these three text colours.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c.textDisabled);
    }
    return p;
}

// Writes the palette now and remembers the object, so that applyProgress() rewrites it on each
// later step. A repeated call writes again but adds no second entry.
void AppTheme::applyPalette(QObject* target)
{
    if (!target)
        return;
    if (!paletteTargets_.contains(target))
        paletteTargets_.append(target);
    writePalette(target);
}

namespace {

// The parts of the toolkit's pickers open in `window` (pop-ups in its overlay) that the window's
// palette leaves as they are: the path bar, drawn on a fixed white, and the controls made before
// an appearance change (the filter, the labels and the entries), which keep the palette they were
// made with.
struct PickerParts {
    QList<QQuickItem*> pathBars;
    QList<QQuickItem*> controls;
};

// Starts from the overlay's pop-up items whose QObject parent is a file or folder dialog, then
// walks their item trees. Classes are matched by name, as these Qt Quick types have no public C++
// headers.
PickerParts pickerParts(QQuickWindow* window)
{
    PickerParts parts;
    QList<QQuickItem*> pending;
    for (QQuickItem* child : window->contentItem()->childItems()) {
        if (!child->inherits("QQuickOverlay"))
            continue;
        for (QQuickItem* popupItem : child->childItems()) {
            // The overlay is only the visual parent; the QObject parent leads to the pop-up that
            // owns the item.
            QObject* popup = popupItem->parent();
            if (popup && (popup->inherits("QQuickFileDialogImpl") || popup->inherits("QQuickFolderDialogImpl")))
                pending.append(popupItem);
        }
    }
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeLast();
        if (item->inherits("QQuickFolderBreadcrumbBar"))
            parts.pathBars.append(item);
        else if (item->inherits("QQuickComboBox") || item->inherits("QQuickItemDelegate") ||
                 item->inherits("QQuickLabel"))
            parts.controls.append(item);
        // Children of a matched item are searched too, so a label inside a list entry is collected
        // as well.
        pending.append(item->childItems());
    }
    return parts;
}

} // namespace

void AppTheme::writePickerColours(QQuickWindow* window) const
{
    const AppSemanticColors& c = current_.semanticColors;
    const PickerParts parts = pickerParts(window);
    for (QQuickItem* bar : parts.pathBars) {
        auto* background = bar->property("background").value<QQuickItem*>();
        if (!background)
            continue;
        background->setProperty("color", c.inputFill);
        if (auto* border = background->property("border").value<QObject*>())
            border->setProperty("color", c.border);
    }
    // Goes back into writePalette(), but with items instead of a window, so the recursion ends
    // there.
    for (QQuickItem* control : parts.controls)
        writePalette(control);
}

void AppTheme::writePalette(QObject* target) const
{
    if (auto* window = qobject_cast<QQuickWindow*>(target))
        writePickerColours(window);
    // The Qt Quick palette object of a window or item: a colour property per role, and one
    // group object per state.
    auto* quickPalette = target->property("palette").value<QObject*>();
    // An object without a palette property is passed over.
    if (!quickPalette)
        return;
    static const std::pair<QPalette::ColorRole, const char*> names[] = {
        {QPalette::Window, "window"},
        {QPalette::WindowText, "windowText"},
        {QPalette::Base, "base"},
        {QPalette::AlternateBase, "alternateBase"},
        {QPalette::Text, "text"},
        {QPalette::PlaceholderText, "placeholderText"},
        {QPalette::Button, "button"},
        {QPalette::ButtonText, "buttonText"},
        {QPalette::BrightText, "brightText"},
        {QPalette::Highlight, "highlight"},
        {QPalette::HighlightedText, "highlightedText"},
        {QPalette::Light, "light"},
        {QPalette::Midlight, "midlight"},
        {QPalette::Mid, "mid"},
        {QPalette::Dark, "dark"},
        {QPalette::Shadow, "shadow"},
        {QPalette::ToolTipBase, "toolTipBase"},
        {QPalette::ToolTipText, "toolTipText"},
        {QPalette::Link, "link"},
        {QPalette::LinkVisited, "linkVisited"},
    };
    const QPalette p = palette();
    // The plain properties take the active colours; the disabled group below gets its own, which
    // differ in the three text roles set by palette().
    for (const auto& [role, name] : names)
        quickPalette->setProperty(name, p.color(QPalette::Active, role));
    if (auto* disabled = quickPalette->property("disabled").value<QObject*>()) {
        for (const auto& [role, name] : names)
            disabled->setProperty(name, p.color(QPalette::Disabled, role));
    }
}

// Sets a fixed point between from_ and target_: 0.25 shows a quarter of the change. The animation
// is stopped first, or its next step would overwrite the value.
void AppTheme::setBlendProgress(double t)
{
    animation_.stop();
    applyProgress(t);
}

} // namespace pelu
