#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include "controls/theme/app_theme_tokens.h"
#include "controls/theme/system_appearance.h"

class QQmlEngine;
class QJSEngine;
class QQuickWindow;

namespace pelu {

// The complete token sets of one appearance.
struct AppThemeData {
    bool dark = false;
    AppSemanticColors semanticColors;
    AppSurfaceElevationTokens surfaces;
    AppShadows shadows;
    AppRadii radii;
    AppSpacings spacings;
    AppTextStyles textStyles;
    AppColorScheme colorScheme;

    static const AppThemeData& lightTheme();
    static const AppThemeData& darkTheme();
    AppThemeData lerp(const AppThemeData& other, double t) const;
};

// The current theme as every screen reads it. `mode` picks light, dark or the system's
// appearance; a change of the effective appearance blends all tokens over 200 ms, linearly.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(pelu::AppSemanticColors semanticColors READ semanticColors NOTIFY tokensChanged)
    Q_PROPERTY(pelu::AppSurfaceElevationTokens surfaces READ surfaces NOTIFY tokensChanged)
    Q_PROPERTY(pelu::AppShadows shadows READ shadows NOTIFY tokensChanged)
    Q_PROPERTY(pelu::AppRadii radii READ radii NOTIFY tokensChanged)
    Q_PROPERTY(pelu::AppSpacings spacings READ spacings NOTIFY tokensChanged)
    Q_PROPERTY(pelu::AppTextStyles textStyles READ textStyles NOTIFY tokensChanged)
    Q_PROPERTY(pelu::AppColorScheme colorScheme READ colorScheme NOTIFY tokensChanged)
    Q_PROPERTY(int changeDuration READ changeDuration CONSTANT)
public:
    // Values of `mode`, in the order of the appearance preference.
    enum Mode { System = 0, Light = 1, Dark = 2 };
    Q_ENUM(Mode)

    static constexpr int kChangeDurationMs = 200;

    static AppTheme* instance();
    static AppTheme* create(QQmlEngine*, QJSEngine*);

    int mode() const { return mode_; }
    void setMode(int mode);
    // Sets the mode without the blend (the stored appearance on the first frame).
    void setModeImmediately(int mode);
    bool systemDark() const;
    bool dark() const { return target_.dark; }
    int changeDuration() const { return kChangeDurationMs; }

    // Replaces the system appearance source (the desktop portal unless replaced); takes ownership.
    void setAppearanceSource(SystemAppearanceSource* source);

    const AppThemeData& current() const { return current_; }
    AppSemanticColors semanticColors() const { return current_.semanticColors; }
    AppSurfaceElevationTokens surfaces() const { return current_.surfaces; }
    AppShadows shadows() const { return current_.shadows; }
    AppRadii radii() const { return current_.radii; }
    AppSpacings spacings() const { return current_.spacings; }
    AppTextStyles textStyles() const { return current_.textStyles; }
    AppColorScheme colorScheme() const { return current_.colorScheme; }

    // The toolkit's palette from the current tokens, so that the controls' own defaults
    // (menus, scroll bars, text selection, pop-ups) follow the appearance.
    QPalette palette() const;
    // Keeps the `palette` of a window or item (and of its pop-ups) equal to palette(). Of a
    // window, also the toolkit's file and folder pickers shown in it (apply again once a picker is
    // open): their path bar, drawn on a fixed white, gets the input fill, and their filter and
    // entries, which keep the palette they were made with, get the current one.
    Q_INVOKABLE void applyPalette(QObject* target);

    // Blend progress of a running appearance change (1 when none runs).
    double blendProgress() const { return progress_; }
    // Stops the running change's animation and shows it at progress t (0..1); 1 ends it.
    void setBlendProgress(double t);

signals:
    void modeChanged();
    void systemDarkChanged();
    void darkChanged();
    void tokensChanged();
    // A change of appearance has reached its target (at the blend's end, or at once).
    void changeEnded();

private:
    explicit AppTheme(QObject* parent = nullptr);
    void updateTarget(bool animate);
    void applyProgress(double t);
    void writePalette(QObject* target) const;
    void writePickerColours(QQuickWindow* window) const;

    int mode_ = System;
    SystemAppearanceSource* source_ = nullptr;
    AppThemeData from_;
    AppThemeData target_;
    AppThemeData current_;
    double progress_ = 1.0;
    QVariantAnimation animation_;
    QList<QPointer<QObject>> paletteTargets_;
};

} // namespace pelu
