/*
 * Runs the Qt Quick tests and gives their QML code two singletons in FilesTest 1.0. Setup is
 * called first when the application exists, which yields the appearance source, and later when a
 * QML engine is ready, which hands that source to Fixtures. QML then reads folder paths from
 * Fixtures and switches between light and dark through it.
 */
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "../support/quick_test_setup.h"
#include "../support/theme_blend.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"

// Statically linked QML plugins have to be imported by name, or their modules may be missing from
// the binary.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

// Fixtures for the QML tests: small images made here, a switch between light and dark, and
// where screenshots go.
class Fixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString dir READ dir CONSTANT)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
public:
    explicit Fixtures(pelu::ManualAppearanceSource* appearance) : appearance_(appearance)
    {
        QDir().mkpath(dir_.path());
        for (int i = 0; i < 12; ++i) {
            QImage image(160, 120, QImage::Format_RGB32);
            // The hue moves by 29 degrees per image, and the ellipse takes the opposite hue,
            // wrapped at 360: for i = 7 the background is 203 and the ellipse (203 + 180) % 360 =
            // 23.
            image.fill(QColor::fromHsv((i * 29) % 360, 140, 220));
            QPainter p(&image);
            p.setBrush(QColor::fromHsv((i * 29 + 180) % 360, 160, 180));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPoint(80, 60), 30 + i, 30 + i);
            image.save(dir_.filePath(QStringLiteral("m%1.png").arg(i)));
        }
        QFile corrupt(dir_.filePath(QStringLiteral("corrupt.png")));
        corrupt.open(QIODevice::WriteOnly);
        // Begins like a PNG but lacks the full signature, so it can't be decoded as one. The QFile
        // destructor closes it.
        corrupt.write("\x89PNG not really");
    }
    QString dir() const { return dir_.path(); }
    QString screenshotDir() const { return qEnvironmentVariable("PELU_SCREENSHOT_DIR"); }
    Q_INVOKABLE void setDark(bool dark) { appearance_->setDark(dark); }

private:
    QTemporaryDir dir_;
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
        qmlRegisterSingletonInstance("FilesTest", 1, 0, "Fixtures", fixtures_);
        // Static, so the instance outlives the engine it is registered for.
        static pelu::test::ThemeBlend themeBlend;
        qmlRegisterSingletonInstance("FilesTest", 1, 0, "ThemeBlend", &themeBlend);
    }

private:
    // Null until applicationAvailable has run; Fixtures keeps a copy of the pointer, so that call
    // has to come before qmlEngineAvailable.
    pelu::ManualAppearanceSource* appearance_ = nullptr;
    Fixtures* fixtures_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(files_qml, Setup)

#include "qml_test_main.moc"
