/*
 * Runs the QML tests with a setup object that, once an engine exists, adds the import path,
 * replaces the process-wide catalogue loader and registers a singleton for the tests.
 */
#include "fixture_catalogues.h"
#include "i18n/locale_settings.h"
#include "locale_switch.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

namespace {

class Setup : public QObject {
    Q_OBJECT

public slots:
    // Qt Quick Test finds this slot by its name and calls it before the test's QML is loaded.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // German and Japanese from the fixtures, the other languages as bundled.
        pelu::LocaleSettings::instance().setCatalogueLoader([](pelu::AppLocale locale) {
            if (locale == pelu::AppLocale::de || locale == pelu::AppLocale::ja)
                return pelu::test::fixtureLoader(locale);
            return pelu::i18n::loadBundledCatalogue(locale);
        });
        // Static because the registration keeps the pointer after this call returns.
        static pelu::test::LocaleSwitch localeSwitch;
        qmlRegisterSingletonInstance("PeluI18nTest", 1, 0, "LocaleSwitch", &localeSwitch);
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(i18n_qml, Setup)

#include "qml_test_main.moc"
