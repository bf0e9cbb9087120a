#include "frame/bootstrap/orvo_bootstrap.h"

#include "foundation/exception_text.h"

#include <exception>
#include <stdexcept>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <qcoro/qcorotimer.h>

#include "bridge/ffi_call_manager.h"
#include "bridge/ffi_caller.h"
#include "bridge/helpers/package_info_helper.h"
#include "bridge/kernel_log_listener.h"
#include "discovery/network_discovery_service.h"
#include "files/send_preview.h"
#include "foundation/console_line.h"
#include "foundation/platform/known_folders.h"
#include "frame/app/orvo_app.h"
#include "frame/router/app_router.h"
#include "frame/theme/language_font.h"
#include "frame/toast/toast_controller.h"
#include "frame/window/desktop_window_style_coordinator.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "monitoring/rum_monitor.h"
#include "settings/ad_controller.h"
#include "settings/ad_policy_cubit.h"
#include "settings/persisted_state_store.h"

namespace pelu {

namespace {

QPointer<QQmlEngine>& engineSlot()
{
    static QPointer<QQmlEngine> engine;
    return engine;
}

QString describe(std::exception_ptr error)
{
    return error ? exceptionText(error) : QStringLiteral("null");
}

QString typeName(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

// ---- error hooks ----

QtMessageHandler& previousMessageHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

std::terminate_handler& previousTerminate()
{
    static std::terminate_handler handler = nullptr;
    return handler;
}

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (QtMessageHandler previous = previousMessageHandler())
        previous(type, context, message);
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        const QString where =
            context.file ? QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line) : QString();
        RumMonitor::reportError(QStringLiteral("QtMessage"), message, where);
    }
}

void uncaughtErrorHandler()
{
    const std::exception_ptr error = std::current_exception();
    if (error)
        RumMonitor::reportError(typeName(error), describe(error), QString());
    if (std::terminate_handler previous = previousTerminate())
        previous();
    std::abort();
}

void _installRumErrorHooks()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousMessageHandler() = qInstallMessageHandler(frameworkMessageHandler);
    previousTerminate() = std::set_terminate(uncaughtErrorHandler);
}

// ---- launch ----

AdController* _noOpAdController()
{
    auto* cubit = new AdPolicyCubit();
    return new AdController(cubit, std::make_unique<NoOpAdManager>());
}

QCoro::Task<void> _bindRumDeviceContextAndReportAppOpen()
{
    std::optional<QString> deviceId;
    try {
        auto [answer, error] = co_await FFICallerFactory::instance().caller().getLocalDeviceInfo({});
        if (error.isOk() && answer)
            deviceId = QString::fromStdString(answer->deviceinfo().deviceid());
    } catch (const std::exception& e) {
        _bootstrapLog(QStringLiteral("获取本地设备 ID 失败（仅影响 RUM 设备维度）: ") + QString::fromUtf8(e.what()),
                      QStringLiteral("ERROR"));
    }
    try {
        co_await RumMonitor::setDeviceContext(deviceId);
        RumMonitor::reportLog(QStringLiteral("app_open"));
    } catch (const std::exception& e) {
        _bootstrapLog(QStringLiteral("RUM 设备上下文绑定失败: ") + QString::fromUtf8(e.what()),
                      QStringLiteral("ERROR"));
    }
}

QString networkKindName(const QList<NetworkConnectivityKind>& kinds)
{
    if (kinds.contains(NetworkConnectivityKind::wifi))
        return QStringLiteral("wifi");
    if (kinds.contains(NetworkConnectivityKind::mobile))
        return QStringLiteral("mobile");
    if (kinds.isEmpty() || kinds.contains(NetworkConnectivityKind::none))
        return QStringLiteral("none");
    return QStringLiteral("other");
}

QCoro::Task<void> _reportDiscoverySnapshot()
{
    try {
        co_await QCoro::sleepFor(std::chrono::seconds(15));
        int devices = 0;
        int online = 0;
        try {
            core2host::Request_GetAllDeviceInfos request;
            request.set_homevisibleonly(true);
            auto [answer, error] = co_await FFICallerFactory::instance().caller().getAllDeviceInfos(request);
            if (error.isOk() && answer) {
                devices = answer->deviceinfos_size();
                for (const auto& info : answer->deviceinfos()) {
                    if (info.connectionstatus() == core2host_entity::CONNECTION_STATUS_CONNECTED)
                        ++online;
                }
            }
        } catch (const std::exception& e) {
            _bootstrapLog(QStringLiteral("发现快照获取设备列表失败: ") + QString::fromUtf8(e.what()),
                          QStringLiteral("ERROR"));
            devices = online = 0;
        }
        QString net = QStringLiteral("other");
        try {
            auto monitor = NetworkDiscoveryService::instance().connectivityMonitor();
            if (!monitor)
                throw std::runtime_error("no connectivity monitor");
            net = networkKindName(co_await monitor->checkConnectivity());
        } catch (const std::exception& e) {
            _bootstrapLog(QStringLiteral("发现快照获取网络类型失败: ") + QString::fromUtf8(e.what()),
                          QStringLiteral("ERROR"));
            net = QStringLiteral("other");
        }
        RumMonitor::reportLog(
            QStringLiteral("discovery_snapshot"),
            {{QStringLiteral("devices"), devices}, {QStringLiteral("online"), online}, {QStringLiteral("net"), net}});
    } catch (const std::exception& e) {
        _bootstrapLog(QStringLiteral("发现快照上报失败: ") + QString::fromUtf8(e.what()), QStringLiteral("ERROR"));
    }
}

QCoro::Task<void> _startBackgroundServices()
{
    _bootstrapLog(QStringLiteral("NetworkDiscoveryService.instance.start..."));
    try {
        co_await NetworkDiscoveryService::instance().start();
        _bootstrapLog(QStringLiteral("NetworkDiscoveryService started"));
    } catch (const std::exception& e) {
        _bootstrapLog(QStringLiteral("网络发现启动异常: ") + QString::fromUtf8(e.what()), QStringLiteral("ERROR"));
    }
    _reportDiscoverySnapshot();
    _bootstrapLog(QStringLiteral("PackageInfoHelper.printInfo..."));
    try {
        co_await PackageInfoHelper::printInfo();
        _bootstrapLog(QStringLiteral("PackageInfoHelper printed"));
    } catch (const std::exception& e) {
        _bootstrapLog(QStringLiteral("应用信息打印异常: ") + QString::fromUtf8(e.what()), QStringLiteral("ERROR"));
    }
}

QQuickWindow* desktopWindow()
{
    auto* controller =
        dynamic_cast<QuickWindowController*>(DesktopWindowStyleCoordinator::instance()->windowController());
    return controller ? controller->window() : nullptr;
}

// The application launch: runs only after the bridge and the core started.
QCoro::Task<void> launchApplication(BootstrapCallback afterAppRun, QUrl appWrapperBuilder, AppRouter& router)
{
    _bootstrapLog(QStringLiteral("广告控制器初始化..."));
    AdController* adController = _noOpAdController();
    _bootstrapLog(QStringLiteral("广告控制器 ready"));

    _bootstrapLog(QStringLiteral("OrvoApp starting..."));
    router.setPageSource(RouteNames::me, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Settings/DesktopMePage.qml")));
    auto* app = new OrvoApp(router, adController, appWrapperBuilder, QCoreApplication::instance());
    adController->setParent(app);
    QQuickWindow* window = desktopWindow();
    QQmlEngine* engine = bootstrapEngine();
    if (window && engine)
        app->start(*engine, *window);
    _bootstrapLog(QStringLiteral("OrvoApp started"));

    if (window) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [connection] {
            QObject::disconnect(*connection);
            _bootstrapLog(QStringLiteral("postFrameCallback: activating ads..."));
            _bootstrapLog(QStringLiteral("postFrameCallback: ads activation done"));
        });
        window->update();
    }

    _bindRumDeviceContextAndReportAppOpen();

    _bootstrapLog(QStringLiteral("afterAppRun..."));
    if (afterAppRun)
        co_await afterAppRun();
    _bootstrapLog(QStringLiteral("afterAppRun done"));

    _bootstrapLog(QStringLiteral("kernelLogListener.init..."));
    kernelLogListener().init();
    _bootstrapLog(QStringLiteral("kernelLogListener ready"));

    _bootstrapLog(QStringLiteral("starting background services..."));
    _startBackgroundServices();
    _bootstrapLog(QStringLiteral("runOrvoBootstrap END"));
}

// When the application quits (last window closed, or a termination signal), discovery is
// stopped before the process ends: its goodbye lets the other devices drop this one at once.
// Also a quit during the start-up: a later start then does nothing.
void _stopDiscoveryOnQuit()
{
    static bool connected = false;
    if (connected || !QCoreApplication::instance())
        return;
    connected = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { NetworkDiscoveryService::instance().stopWithin(std::chrono::milliseconds(500)); });
}

// A step whose failure stops the start-up like a failed core start.
void logStepFailure(const QString& step, std::exception_ptr error)
{
    _bootstrapLog(QStringLiteral("%1 失败: %2").arg(step, describe(error)), QStringLiteral("ERROR"));
    RumMonitor::reportError(typeName(error), describe(error), QString());
}

} // namespace

void setBootstrapEngine(QQmlEngine* engine)
{
    engineSlot() = engine;
}
QQmlEngine* bootstrapEngine()
{
    return engineSlot();
}

void _bootstrapLog(const QString& message, const QString& level)
{
    consoleLog(QStringLiteral("orvo_bootstrap"), level, message);
}

QCoro::Task<void> runOrvoBootstrap(BootstrapCallback beforeAppRun, BootstrapCallback afterAppRun,
                                   QUrl appWrapperBuilder, AppRouter& router)
{
    _bootstrapLog(QStringLiteral("runOrvoBootstrap START"));

    _bootstrapLog(QStringLiteral("toolkit binding init..."));
    if (!QCoreApplication::instance()) {
        _bootstrapLog(QStringLiteral("toolkit binding missing: no application object"), QStringLiteral("ERROR"));
        co_return;
    }
    _bootstrapLog(QStringLiteral("toolkit binding ready"));

    _bootstrapLog(QStringLiteral("beforeAppRun..."));
    if (beforeAppRun)
        co_await beforeAppRun();
    _bootstrapLog(QStringLiteral("beforeAppRun done"));

    _bootstrapLog(QStringLiteral("RumMonitor.init..."));
    try {
        co_await RumMonitor::init();
        _bootstrapLog(QStringLiteral("RumMonitor ready"));
    } catch (...) {
        _bootstrapLog(QStringLiteral("RUM 初始化失败: ") + describe(std::current_exception()), QStringLiteral("ERROR"));
        _bootstrapLog(QStringLiteral("RUM 初始化堆栈: null"), QStringLiteral("ERROR"));
    }

    _installRumErrorHooks();

    QString documents;
    try {
        _bootstrapLog(QStringLiteral("documentsDirectory lookup..."));
        documents = KnownFolders::instance().documents();
        if (documents.isEmpty())
            throw std::runtime_error("no documents folder");
        _bootstrapLog(QStringLiteral("documentsDirectory=") + documents);
    } catch (...) {
        logStepFailure(QStringLiteral("documentsDirectory"), std::current_exception());
        co_return;
    }

    SendPreviewCacheHelper::setRootPath(documents);
    _bootstrapLog(QStringLiteral("SendPreviewCacheHelper initialized"));

    try {
        _bootstrapLog(QStringLiteral("persisted-state store opening..."));
        PersistedStateStore::setStorage(PersistedStateStore::open(documents));
        _bootstrapLog(QStringLiteral("persisted-state store ready"));
    } catch (...) {
        logStepFailure(QStringLiteral("persisted-state store"), std::current_exception());
        co_return;
    }

    try {
        co_await LocaleSettings::instance().useDeviceLocale();
        LanguageFont::follow(LocaleSettings::instance());
        _bootstrapLog(QStringLiteral("locale initialized: ") + languageTag(LocaleSettings::instance().currentLocale()));
    } catch (...) {
        logStepFailure(QStringLiteral("locale"), std::current_exception());
        co_return;
    }

    _bootstrapLog(QStringLiteral("FFICallManager.instance.init..."));
    const auto [bridgeError, coreError] = co_await FFICallManager::instance().init();
    _bootstrapLog(QStringLiteral("FFICallManager.instance.init returned: ffiInitError=") + bridgeError.toString() +
                  QStringLiteral(", coreInitError=") + coreError.toString());
    if (!bridgeError.isOk()) {
        _bootstrapLog(QStringLiteral("FFI 初始化失败: ") + bridgeError.messageOrNull(), QStringLiteral("ERROR"));
        _bootstrapLog(QStringLiteral("FFI 初始化堆栈: ") + bridgeError.stackTrace.value_or(QStringLiteral("null")),
                      QStringLiteral("ERROR"));
        co_return;
    }
    if (!coreError.isOk()) {
        _bootstrapLog(QStringLiteral("内核初始化失败: ") + coreError.messageOrNull(), QStringLiteral("ERROR"));
        _bootstrapLog(QStringLiteral("内核初始化堆栈: ") + coreError.stackTrace.value_or(QStringLiteral("null")),
                      QStringLiteral("ERROR"));
        co_return;
    }

    co_await launchApplication(std::move(afterAppRun), std::move(appWrapperBuilder), router);
}

QCoro::Task<void> runDesktopEntry(QQmlEngine& engine)
{
    setBootstrapEngine(&engine);
    ToastController::installAsToastSink();
    _stopDiscoveryOnQuit();
    QPointer<QQmlEngine> enginePtr(&engine);
    DesktopWindowStyleCoordinator::instance()->setWindowController(
        std::make_unique<QuickWindowController>([enginePtr]() -> QQuickWindow* {
            if (!enginePtr)
                return nullptr;
            QQmlComponent component(enginePtr, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Frame/AppWindow.qml")));
            QObject* object = component.create();
            auto* window = qobject_cast<QQuickWindow*>(object);
            if (!window) {
                qWarning().noquote() << component.errorString();
                delete object;
                return nullptr;
            }
            QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
            return window;
        }));

    auto beforeRun = []() -> QCoro::Task<void> {
        co_await DesktopWindowStyleCoordinator::instance()->configureDesktopWindow([] { return t().app().title(); });
    };
    auto afterRun = []() -> QCoro::Task<void> {
        co_await DesktopWindowStyleCoordinator::instance()->setTitle(t().app().title());
    };
    co_await runOrvoBootstrap(beforeRun, afterRun, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Frame/DesktopWrapper.qml")),
                              router());
}

} // namespace pelu
