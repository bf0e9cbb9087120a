#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "controls/icons/svg_image_provider.h"
#include "controls/widgets/accessible_enabled_state.h"
#include "files/media_tile_image_provider.h"
#include "foundation/app_logger.h"
#include "foundation/platform/known_folders.h"
#include "foundation/unawaited_task.h"
#include "frame/bootstrap/orvo_bootstrap.h"

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FramePlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_TransferPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_RecordsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_SettingsPlugin)

#ifdef Q_OS_LINUX
namespace {

// [0] is written by the signal handler, [1] read on the event loop.
int quitSignalSockets[2] = {-1, -1};

void onQuitSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitSignalSockets[0], &byte, 1);
    errno = savedErrno;
}

// SIGTERM and SIGINT end the event loop like a closed window, so that the quit's clean-up runs
// and the process exits with status 0.
void quitOnTerminationSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, quitSignalSockets) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(quitSignalSockets[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char buffer[16];
        while (::read(quitSignalSockets[1], buffer, sizeof buffer) > 0) {}
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace
#endif

// The scene graph's texture atlas follows the window's size (1024 x 1024 for a 900 x 700 window,
// 4 MiB, 16 MiB past 1024 pixels) although it holds only icons and small pictures here; larger
// images get textures of their own.
namespace {
void boundTextureAtlas()
{
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") && !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "256");
        qputenv("QSG_ATLAS_HEIGHT", "256");
    }
}
} // namespace

// Buffers of 256 KiB and more (texts and messages from peers, decoded pictures) are mapped of
// their own and go back to the system when freed; glibc's moving threshold would otherwise
// keep them in the heap once the first one is freed.
namespace {
void returnLargeBuffers()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}
} // namespace

int main(int argc, char* argv[])
{
    returnLargeBuffers();
    boundTextureAtlas();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    pelu::installAccessibleEnabledState();
#ifdef Q_OS_LINUX
    quitOnTerminationSignals(app);
#endif

    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    pelu::registerControlImageProviders(*engine);
    pelu::registerMediaTileImageProvider(*engine);

    pelu::logger().init(pelu::KnownFolders::instance().documents());
    // The start-up creates the window before it starts the core, so a failed start leaves
    // the window open and empty. Closing the last window quits (quitOnLastWindowClosed), and
    // the quit stops discovery.
    pelu::startUnawaited(pelu::runDesktopEntry(*engine), QStringLiteral("runDesktopEntry"));
#ifdef Q_OS_LINUX
    // Start-up frees much of what it built (parsed catalogues, compiled pages, decoded icons) on
    // several threads; once it has settled, the free pages of every malloc arena go back.
    QTimer::singleShot(std::chrono::seconds(10), &app, [] { ::malloc_trim(0); });
#endif
    const int status = app.exec();
    // The interface goes while the application object still exists: the root application and
    // its items, the window, then the engine.
    pelu::tearDownDesktopInterface();
    engine.reset();
    return status;
}
