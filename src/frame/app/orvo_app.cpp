/*
 * Sets up and tears down the application's root state: appearance, language, transfer activity,
 * the foreground ad observer and the root QML view. The constructor connects the preference and
 * locale signals and publishes the object through instance(); start() later supplies the engine,
 * applies the locale and loads the view into the window. The signals lead to
 * applyThemePreference() and applyLocale(), which push the current value to the theme, the
 * translator and the engine.
 */
#include "frame/app/orvo_app.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "controls/theme/app_theme.h"
#include "foundation/app_lifecycle.h"
#include "foundation/provided_holder.h"
#include "foundation/unawaited_task.h"
#include "frame/router/app_router.h"
#include "i18n/locale_settings.h"
#include "records/transfer_activity_cubit.h"
#include "settings/ad_controller.h"

namespace pelu {

namespace {
OrvoApp*& current()
{
    static OrvoApp* app = nullptr;
    return app;
}
} // namespace

OrvoApp::OrvoApp(AppRouter& router, AdController* adController, QUrl appWrapperSource, QObject* parent)
    : QObject(parent), router_(router), adController_(adController), appWrapperSource_(std::move(appWrapperSource))
{
    ownsThemePreferenceCubit_ = true;
    themePreferenceCubit_ = new ThemePreferenceCubit(nullptr, this);
    // Offered before start() loads the view, so pages asking ProvidedHolder get this cubit and not
    // a fallback of their own.
    ProvidedHolder<ThemePreferenceCubit>::provide(themePreferenceCubit_);
    // The callbacks hold a QPointer, which turns null when the controller is destroyed; they then
    // start nothing and report that no ad is presenting.
    QPointer<AdController> controller(adController_);
    appOpenAdObserver_ = std::make_unique<AppOpenAdObserver>(
        [controller] {
            if (controller)
                startUnawaited(controller->onAppForeground(), QStringLiteral("AdController.onAppForeground"));
        },
        [controller] { return controller && controller->isPresenting(); });
    AppLifecycle::instance().addObserver(appOpenAdObserver_.get());

    // The stored appearance applies from the first frame; later changes blend.
    applyThemePreference(false);
    connect(themePreferenceCubit_, &ThemePreferenceCubit::stateChanged, this, [this] { applyThemePreference(true); });
    connect(&LocaleSettings::instance(), &LocaleSettings::localeChanged, this, [this] { applyLocale(); });
    current() = this;
}

OrvoApp::~OrvoApp()
{
    // Clears the slot only if it still names this object, as a later instance may have taken it
    // over.
    if (current() == this)
        current() = nullptr;
    ProvidedHolder<ThemePreferenceCubit>::withdraw(themePreferenceCubit_);
    // The view goes first, while the holders it binds to still live.
    delete view_.data();
    AppLifecycle::instance().removeObserver(appOpenAdObserver_.get());
    if (transferActivity_)
        startUnawaited(transferActivity_->close(), QStringLiteral("transfer activity close"));
    if (adController_)
        adController_->dispose();
    if (ownsThemePreferenceCubit_ && themePreferenceCubit_)
        themePreferenceCubit_->close();
    if (toolkitTranslator_)
        QCoreApplication::removeTranslator(toolkitTranslator_.get());
}

OrvoApp* OrvoApp::instance()
{
    return current();
}

OrvoApp* OrvoApp::create(QQmlEngine*, QJSEngine*)
{
    OrvoApp* app = instance();
    // Without this the QML engine could take ownership of the singleton and delete an object that
    // C++ code manages.
    if (app)
        QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

QObject* OrvoApp::adControllerObject() const
{
    return adController_;
}

void OrvoApp::applyThemePreference(bool animate)
{
    int mode = AppTheme::System;
    switch (themePreferenceCubit_->state()) {
    case ThemePreference::light: mode = AppTheme::Light; break;
    case ThemePreference::dark: mode = AppTheme::Dark; break;
    case ThemePreference::system: mode = AppTheme::System; break;
    }
    if (animate) {
        AppTheme::instance()->setMode(mode);
    } else {
        AppTheme::instance()->setModeImmediately(mode);
    }
}

void OrvoApp::applyLocale()
{
    const AppLocale locale = LocaleSettings::instance().currentLocale();
    const QLocale qlocale = toQLocale(locale);
    QLocale::setDefault(qlocale);
    // The toolkit's own texts of its standard elements, where Qt ships them.
    if (toolkitTranslator_)
        QCoreApplication::removeTranslator(toolkitTranslator_.get());
    toolkitTranslator_ = std::make_unique<QTranslator>();
    // For German this looks for a file such as qtbase_de.qm; after a failed load no toolkit
    // translator of this class stays installed.
    if (toolkitTranslator_->load(qlocale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(toolkitTranslator_.get());
    } else {
        toolkitTranslator_.reset();
    }
    // The engine is unknown until start(), so an earlier locale change updates only the default
    // locale and the translator.
    if (engine_) {
        engine_->setUiLanguage(languageTag(locale));
        engine_->retranslate();
    }
}

QObject* OrvoApp::transferActivityObject() const
{
    return transferActivity_;
}

bool OrvoApp::start(QQmlEngine& engine, QQuickWindow& window)
{
    // Stored before applyLocale(), which would otherwise skip the engine's language and
    // retranslation.
    engine_ = &engine;
    applyLocale();
    if (!transferActivity_) {
        transferActivity_ = new TransferActivityCubit(nullptr, this);
        transferActivity_->init();
        emit transferActivityChanged();
    }
    auto* host = window.findChild<QQuickItem*>(QStringLiteral("appHost"));
    QQuickItem* parentItem = host ? host : window.contentItem();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Pelu/Frame/OrvoAppView.qml")));
    QVariantMap properties;
    if (appWrapperSource_.isValid() && !appWrapperSource_.isEmpty()) {
        properties.insert(QStringLiteral("wrapperSource"), appWrapperSource_);
    }
    QObject* object = component.createWithInitialProperties(properties, engine.rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    // `object` is null when creation failed, but not when the root is some other kind of QObject;
    // the delete below covers both.
    if (!item) {
        qWarning().noquote() << component.errorString();
        delete object;
        return false;
    }
    // The visual parent decides where the item is drawn; the QObject parent set next ties its
    // lifetime to this object.
    item->setParentItem(parentItem);
    item->setParent(this);
    // Fill the host.
    item->setSize(parentItem->size());
    // With `item` as context the connection ends when the view is deleted, so the captured pointer
    // is not used afterwards.
    connect(parentItem, &QQuickItem::widthChanged, item, [item, parentItem] { item->setWidth(parentItem->width()); });
    connect(parentItem, &QQuickItem::heightChanged, item,
            [item, parentItem] { item->setHeight(parentItem->height()); });
    view_ = item;
    return true;
}

} // namespace pelu
