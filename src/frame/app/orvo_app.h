#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QTranslator>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "controls/theme/theme_preference_cubit.h"

class QQmlEngine;
class QJSEngine;
class QQuickItem;
class QQuickWindow;

namespace pelu {

class AdController;
class AppOpenAdObserver;
class AppRouter;
class TransferActivityCubit;

// The root of the interface: owns the appearance holder and the app-open observer, offers
// them and the advertising controller to every page, applies theme and locale, and puts the
// wrapper with the router's view into the window.
class OrvoApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(pelu::ThemePreferenceCubit* themePreferenceCubit READ themePreferenceCubit CONSTANT)
    Q_PROPERTY(QObject* adController READ adControllerObject CONSTANT)
    Q_PROPERTY(QUrl appWrapperSource READ appWrapperSource CONSTANT)
    // The one transfer activity holder (the sidebar's Sent and Received marks); made by start().
    Q_PROPERTY(QObject* transferActivity READ transferActivityObject NOTIFY transferActivityChanged)
public:
    OrvoApp(AppRouter& router, AdController* adController, QUrl appWrapperSource, QObject* parent = nullptr);
    ~OrvoApp() override;

    // The started root application, or null.
    static OrvoApp* instance();
    static OrvoApp* create(QQmlEngine*, QJSEngine*);

    // Builds the root's view into `window` (its "appHost" item); returns at once.
    bool start(QQmlEngine& engine, QQuickWindow& window);

    ThemePreferenceCubit* themePreferenceCubit() const { return themePreferenceCubit_; }
    AdController* adController() const { return adController_; }
    QObject* adControllerObject() const;
    QUrl appWrapperSource() const { return appWrapperSource_; }
    AppRouter& router() const { return router_; }
    TransferActivityCubit* transferActivity() const { return transferActivity_; }
    QObject* transferActivityObject() const;

signals:
    void transferActivityChanged();

private:
    void applyThemePreference(bool animate);
    void applyLocale();

    AppRouter& router_;
    AdController* adController_;
    QUrl appWrapperSource_;
    ThemePreferenceCubit* themePreferenceCubit_ = nullptr;
    bool ownsThemePreferenceCubit_ = true;
    std::unique_ptr<AppOpenAdObserver> appOpenAdObserver_;
    QPointer<QQmlEngine> engine_;
    QPointer<QQuickItem> view_;
    std::unique_ptr<QTranslator> toolkitTranslator_;
    TransferActivityCubit* transferActivity_ = nullptr;
};

} // namespace pelu
