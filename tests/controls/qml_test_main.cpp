/*
 * Runs the Qt Quick tests of the controls with a fixed style, a manual light appearance and
 * test-only QML singletons. Qt Quick Test calls the setup slots by name, first for the application
 * and then for each test file's engine.
 */
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStyleHints>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "controls/widgets/accessible_enabled_state.h"
#include "locale_switch.h"
#include "theme_blend.h"

// Statically linked QML plugins need this import, or the linker may drop them and the QML import
// fails.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The style must be chosen before any QML that imports Qt Quick Controls is loaded.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        pelu::installAccessibleEnabledState();
        // A long double-click time: the press guards' holds outlast a busy machine's pauses
        // between a test's clicks.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(1500);
        pelu::AppTheme::instance()->setAppearanceSource(new pelu::ManualAppearanceSource(false));
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        pelu::registerControlImageProviders(*engine);
        // Static, because the registered instance must outlive every engine that uses it.
        static pelu::test::LocaleSwitch localeSwitch;
        qmlRegisterSingletonInstance("PeluControlsTest", 1, 0, "LocaleSwitch", &localeSwitch);
        static pelu::test::ThemeBlend themeBlend;
        qmlRegisterSingletonInstance("PeluControlsTest", 1, 0, "ThemeBlend", &themeBlend);
        // Where tst_screens and tst_dialogs save their pictures, when given (for looking at them).
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  QString::fromLocal8Bit(qgetenv("PELU_SCREENSHOT_DIR")));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(controls_qml, Setup)

#include "qml_test_main.moc"
