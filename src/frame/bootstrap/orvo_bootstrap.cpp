/*
 * Runs the desktop start-up as one chain of awaited steps. runDesktopEntry prepares the engine
 * slot, the early theme and the window factory, then runOrvoBootstrap goes through monitoring,
 * documents folder, store, locale, bridge and core, and launchApplication brings up the interface
 * and background services. Later steps rely on earlier ones: the store needs the folder, the
 * interface needs the window and the engine. A failed monitoring start is only logged, while a
 * failure from the folder lookup to the core start ends the chain. The engine slot and the root
 * application pointer are static state shared by these steps and by tearDownDesktopInterface.
 */
#include "frame/bootstrap/orvo_bootstrap.h"

#include "foundation/exception_text.h"

#include <exception>
#include <stdexcept>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "bridge/ffi_call_manager.h"
#include "bridge/kernel_log_listener.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/language_font.h"
#include "controls/theme/theme_preference_cubit.h"
#include "controls/toast/toast_controller.h"
#include "discovery/network_discovery_service.h"
#include "files/send_preview.h"
#include "foundation/console_line.h"
#include "foundation/persisted_state_store.h"
#include "foundation/platform/known_folders.h"
#include "foundation/unawaited_task.h"
#include "frame/app/orvo_app.h"
#include "frame/bootstrap/error_hooks.h"
#include "frame/bootstrap/orvo_launch.h"
#include "frame/router/app_router.h"
#include "frame/router/router_page_observer.h"
#include "frame/window/desktop_window_style_coordinator.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "monitoring/rum_monitor.h"
#include "settings/ad_controller.h"
#include "settings/ad_policy_cubit.h"

namespace pelu {

namespace {

QPointer<QQmlEngine>& engineSlot()
{
    // A QPointer, so bootstrapEngine() gives null instead of a dangling pointer once the engine is
    // destroyed.
    static QPointer<QQmlEngine> engine;
    return engine;
}

QString describe(std::exception_ptr error)
{
    return error ? exceptionText(error) : QStringLiteral("null");
}

// ---- launch ----

AdController* _noOpAdController()
{
    // The controller is returned without a parent; _startOrvoApp then either deletes it or parents
    // it to the root application.
    auto* cubit = new AdPolicyCubit();
    return new AdController(cubit, std::make_unique<NoOpAdManager>());
}

QQuickWindow* desktopWindow()
{
    // Null while no controller is set, or when the controller is not a QuickWindowController;
    // callers must check the result unless a start has already succeeded.
    auto* controller =
        dynamic_cast<QuickWindowController*>(DesktopWindowStyleCoordinator::instance()->windowController());
    return controller ? controller->window() : nullptr;
}

OrvoApp*& rootApplication()
{
    static OrvoApp* app = nullptr;
    return app;
}

} // namespace

OrvoApp* _startOrvoApp(AppRouter& router, AdController* adController, const QUrl& appWrapperBuilder)
{
    QQuickWindow* window = desktopWindow();
    QQmlEngine* engine = bootstrapEngine();
    QString missing;
    if (!window)
        missing = QStringLiteral("no window");
    // Both causes are gathered into one line: with neither present the text becomes "no window, no
    // engine".
    if (!engine)
        missing = missing.isEmpty() ? QStringLiteral("no engine") : missing + QStringLiteral(", no engine");
    if (!missing.isEmpty()) {
        _bootstrapLog(QStringLiteral("OrvoApp 启动失败: ") + missing, QStringLiteral("ERROR"));
        // This function has taken the controller over, and no OrvoApp exists yet to own it, so it
        // is deleted here.
        delete adController;
        return nullptr;
    }
    auto* app = new OrvoApp(router, adController, appWrapperBuilder);
    // From here the root application owns the controller. That is why the failure branch below
    // deletes only `app`: Qt deletes the children with it.
    adController->setParent(app);
    AdController::setShared(adController);
    if (!app->start(*engine, *window)) {
        _bootstrapLog(QStringLiteral("OrvoApp 启动失败: the interface did not load"), QStringLiteral("ERROR"));
        delete app;
        return nullptr;
    }
    // Recorded only after a successful start, so tearDownDesktopInterface never sees an
    // application that was already deleted.
    rootApplication() = app;
    return app;
}

namespace {

// The application launch: runs only after the bridge and the core started.
QCoro::Task<void> launchApplication(BootstrapCallback afterAppRun, QUrl appWrapperBuilder, AppRouter& router)
{
    _bootstrapLog(QStringLiteral("广告控制器初始化..."));
    AdController* adController = _noOpAdController();
    _bootstrapLog(QStringLiteral("广告控制器 ready"));

    _bootstrapLog(QStringLiteral("OrvoApp starting..."));
    // The router may already hold its initial page, made when router() was first called.
    // setPageSource signals the change to the page model, so that page gets its source even though
    // it was created earlier.
    router.setPageSource(RouteNames::home, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Transfer/TransferPage.qml")));
    router.setPageSource(RouteNames::me, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Settings/DesktopMePage.qml")));
    router.setPageSource(RouteNames::send, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Records/DesktopSendRecordsPage.qml")));
    router.setPageSource(RouteNames::receive,
                         QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Records/DesktopReceiveRecordsPage.qml")));
    router.setPageSource(RouteNames::transferDetail,
                         QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Records/TransferDetailPage.qml")));
    attachNavigator(router);
    if (!_startOrvoApp(router, adController, appWrapperBuilder))
        co_return;
    attachRouterPageObserver(router, desktopWindow());
    _bootstrapLog(QStringLiteral("OrvoApp started"));

    QQuickWindow* window = desktopWindow();
    // The handle has to exist before connect() returns it, because the lambda needs it to
    // disconnect itself. The shared pointer gives both sides the same handle, so the callback
    // serves the first swapped frame and then drops out.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [connection] {
        QObject::disconnect(*connection);
        _bootstrapLog(QStringLiteral("postFrameCallback: activating ads..."));
        _bootstrapLog(QStringLiteral("postFrameCallback: ads activation done"));
    });
    // Asks for a frame, so that frameSwapped comes even when nothing else in the window needs
    // repainting.
    window->update();

    // Not awaited: the device request must not hold back afterAppRun or the background services.
    startUnawaited(_bindRumDeviceContextAndReportAppOpen(), QStringLiteral("_bindRumDeviceContextAndReportAppOpen"));

    _bootstrapLog(QStringLiteral("afterAppRun..."));
    // Calling an empty std::function would throw, so a missing callback is skipped.
    if (afterAppRun)
        co_await afterAppRun();
    _bootstrapLog(QStringLiteral("afterAppRun done"));

    _bootstrapLog(QStringLiteral("kernelLogListener.init..."));
    kernelLogListener().init();
    _bootstrapLog(QStringLiteral("kernelLogListener ready"));

    _startBackgroundServicesStep(BackgroundServices::ofApplication());
}

// When the application quits (last window closed, or a termination signal), discovery is
// stopped before the process ends: its goodbye lets the other devices drop this one at once.
// Also a quit during the start-up: a later start then does nothing.
void _stopDiscoveryOnQuit()
{
    static bool connected = false;
    // Without an application object the flag stays false, so a later call can still connect; once
    // it is set, repeated calls add no second stop.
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
    RumMonitor::reportError(exceptionTypeName(error), describe(error), QString());
}

} // namespace

// The stored appearance, read before the store is opened, so that the window's first frame
// already has its background.
static void applyStoredAppearanceEarly()
{
    // Does its work without the store: it finds the documents folder itself and peeks at the
    // stored preference there. When the folder lookup throws, the theme is left as it is; when
    // nothing is stored, the mode is System.
    QString documents;
    try {
        documents = KnownFolders::instance().documents();
    } catch (...) {
        return;
    }
    int mode = AppTheme::System;
    switch (ThemePreferenceCubit::peekStored(documents).value_or(ThemePreference::system)) {
    case ThemePreference::light: mode = AppTheme::Light; break;
    case ThemePreference::dark: mode = AppTheme::Dark; break;
    case ThemePreference::system: break;
    }
    AppTheme::instance()->setModeImmediately(mode);
}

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
    // The later steps need an application object, for example for queued error reports and the
    // quit signal, so the start ends here without one.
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
    // Monitoring is optional for the start: an exception here is written to the console and the
    // chain goes on, unlike in the steps below. The hooks are installed in either case.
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
        // An empty path is turned into an exception so that it takes the same route as a failed
        // lookup: logged, reported, and the start ended. Otherwise the store would be opened with
        // an empty path.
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
        // Opened in the same documents folder that applyStoredAppearanceEarly read from. It comes
        // before the locale, the core and the interface, so these start with the storage already
        // set.
        PersistedStateStore::setStorage(PersistedStateStore::open(documents));
        _bootstrapLog(QStringLiteral("persisted-state store ready"));
    } catch (...) {
        logStepFailure(QStringLiteral("persisted-state store"), std::current_exception());
        co_return;
    }

    try {
        co_await LocaleSettings::instance().useDeviceLocale();
        // Attached after the device locale has been chosen, so the font starts from that locale
        // and not from the one before it.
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
    // The bridge result is checked before the core result, so when both failed only the bridge
    // error is printed. Either failure ends the task normally, without an exception: a caller
    // awaiting it can't tell a stopped start from a finished one, and the console lines carry the
    // reason.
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

    // The callback and the URL are moved into the next coroutine, but the router is passed by
    // reference and must outlive the whole launch.
    co_await launchApplication(std::move(afterAppRun), std::move(appWrapperBuilder), router);
}

void tearDownDesktopInterface()
{
    // The slot is cleared before the deletion begins, so nothing reached from the destructor can
    // pick up the dying application. A call after a failed or missing start deletes null, which
    // does nothing.
    delete std::exchange(rootApplication(), nullptr);
    DesktopWindowStyleCoordinator::instance()->setWindowController(nullptr);
}

QCoro::Task<void> runDesktopEntry(QQmlEngine& engine)
{
    // Has to precede the bootstrap, because _startOrvoApp fetches the engine through
    // bootstrapEngine() and fails with "no engine" when the slot is empty.
    setBootstrapEngine(&engine);
    ToastController::installAsToastSink();
    routeQmlWarningsToMonitoring(engine);
    _stopDiscoveryOnQuit();
    applyStoredAppearanceEarly();
    // The window factory below may run later than this function's setup, so it holds a guarded
    // pointer and returns null if the engine has gone by then.
    QPointer<QQmlEngine> enginePtr(&engine);
    DesktopWindowStyleCoordinator::instance()->setWindowController(
        std::make_unique<QuickWindowController>([enginePtr]() -> QQuickWindow* {
            if (!enginePtr)
                return nullptr;
            QQmlComponent component(enginePtr, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Frame/AppWindow.qml")));
            QObject* object = component.create();
            auto* window = qobject_cast<QQuickWindow*>(object);
            // Covers two cases: the component failed to load, so `object` is null, or its root is
            // not a window. Deleting `object` is right for both, as deleting null does nothing.
            if (!window) {
                qWarning().noquote() << component.errorString();
                delete object;
                return nullptr;
            }
            // Keeps the QML engine's garbage collector from deleting the window once script code
            // has held a reference to it; C++ decides when it goes.
            QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
            return window;
        }));

    // This runs before the device locale is chosen, so the title may still be in the former
    // language. afterRun sets it again once the locale step is over. Both lambdas capture nothing,
    // which matters for coroutines: captures live in the lambda object and not in the coroutine
    // frame, so they could be gone after a suspension.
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
