#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include "foundation/app_logger.h"
#include "foundation/platform/known_folders.h"
#include "frame/bootstrap/orvo_bootstrap.h"
#include "frame/icons/svg_image_provider.h"

Q_IMPORT_QML_PLUGIN(Pelu_FramePlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    pelu::registerFrameImageProviders(engine);

    pelu::logger().init(pelu::KnownFolders::instance().documents());
    // The start-up creates the window before it starts the core, so a failed start leaves
    // the window open and empty.
    pelu::runDesktopEntry(engine);
    return app.exec();
}
