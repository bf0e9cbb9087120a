#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "../support/quick_test_setup.h"
#include "frame/icons/svg_image_provider.h"
#include "frame/theme/app_theme.h"
#include "frame/theme/system_appearance.h"

Q_IMPORT_QML_PLUGIN(Pelu_FramePlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_TransferPlugin)

// Light and dark for the pictures, and where they go.
class Fixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
public:
    explicit Fixtures(pelu::ManualAppearanceSource* appearance) : appearance_(appearance) {}
    QString screenshotDir() const { return qEnvironmentVariable("PELU_SCREENSHOT_DIR"); }
    Q_INVOKABLE void setDark(bool dark) { appearance_->setDark(dark); }

private:
    pelu::ManualAppearanceSource* appearance_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { appearance_ = pelu::testing::prepareQuickTestApplication(); }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        pelu::testing::prepareQuickTestEngine(*engine);
        fixtures_ = new Fixtures(appearance_);
        qmlRegisterSingletonInstance("TransferTest", 1, 0, "Fixtures", fixtures_);
    }

private:
    pelu::ManualAppearanceSource* appearance_ = nullptr;
    Fixtures* fixtures_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(transfer_qml, Setup)

#include "qml_test_main.moc"
