/*
 * Builds the Quick test executable and prepares the application and each QML engine for the
 * frame's tests. Qt Quick Test finds Setup's slots by name: applicationAvailable runs once, before
 * any engine exists, and qmlEngineAvailable runs for each test file's engine.
 */
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStyleHints>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "accessibility_probe.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "controls/widgets/accessible_enabled_state.h"
#include "files/media_tile_image_provider.h"
#include "frame_counter.h"
#include "locale_switch.h"
#include "prompt_fixtures.h"
#include "theme_blend.h"

// Static plugins are linked and registered only when the executable names them; without these
// lines the QML imports could not be resolved.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FramePlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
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
        pelu::registerMediaTileImageProvider(*engine);
        // The singletons are static because they must outlive every engine they are registered
        // with. Their state therefore carries over between test files, which is why the fixtures
        // offer reset().
        static pelu::test::LocaleSwitch localeSwitch;
        qmlRegisterSingletonInstance("PeluFrameTest", 1, 0, "LocaleSwitch", &localeSwitch);
        static pelu::test::ThemeBlend themeBlend;
        qmlRegisterSingletonInstance("PeluFrameTest", 1, 0, "ThemeBlend", &themeBlend);
        static pelu::testing::PromptFixture promptFixture;
        qmlRegisterSingletonInstance("PeluFrameTest", 1, 0, "PromptFixture", &promptFixture);
        static pelu::testing::AccessibilityProbe accessibility;
        qmlRegisterSingletonInstance("PeluFrameTest", 1, 0, "AccessibilityProbe", &accessibility);
        static pelu::testing::ClipboardFixture clipboardFixture;
        qmlRegisterSingletonInstance("PeluFrameTest", 1, 0, "ClipboardFixture", &clipboardFixture);
        // Registered as a type, not an instance, so each test creates its own counter in QML.
        qmlRegisterType<pelu::testing::FrameCounter>("PeluFrameTest", 1, 0, "FrameCounter");
        // Where tst_screens saves its pictures, when given (for looking at them).
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  QString::fromLocal8Bit(qgetenv("PELU_SCREENSHOT_DIR")));
    }
};

// Setup is declared with Q_OBJECT in a .cpp file, so its generated .moc has to be included below.
QUICK_TEST_MAIN_WITH_SETUP(frame_qml, Setup)

#include "qml_test_main.moc"
