#pragma once

#include "i18n/app_locale.h"
#include "i18n/translations.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace pelu {

// Which language is current, its built catalogues, and following the system's preferred
// languages. Lives on the GUI thread; `current()` may be read from any thread.
class LocaleSettings : public QObject {
    Q_OBJECT

public:
    // Gives the texts of a language as a language file (JSON); runs on a worker thread.
    using CatalogueLoader = std::function<QByteArray(AppLocale)>;
    // Gives the system's preferred locales, most preferred first.
    using PreferredLocalesSource = std::function<QStringList()>;

    static LocaleSettings& instance();

    // Starts with the English catalogue built, English current and following off.
    explicit LocaleSettings(QObject* parent = nullptr);
    ~LocaleSettings() override;

    // Where further languages' texts come from (by default the files compiled into the program).
    // Applies to the catalogues built after the call.
    void setCatalogueLoader(CatalogueLoader loader);
    // Where the preferred locales come from (by default `systemPreferredLocales()`).
    void setPreferredLocalesSource(PreferredLocalesSource source);

    AppLocale currentLocale() const { return currentLocale_; }
    // The catalogue of the current language.
    const Translations& current() const { return *current_.load(std::memory_order_acquire); }
    // The built catalogue of `locale`, or nullptr while it is not built.
    const Translations* catalogue(AppLocale locale) const;
    bool isBeingBuilt(AppLocale locale) const;
    // On after the first change of language.
    bool followsSystem() const { return following_; }

    // Chooses the language from the preferred locales, makes it current (which turns following on)
    // and completes with the chosen language.
    QCoro::Task<AppLocale> useDeviceLocale();
    // Makes `locale` current, building its catalogue first when needed (once, also when changes
    // overlap). When changes overlap the latest one wins. Turns following on.
    QCoro::Task<> setLocale(AppLocale locale);
    // The system reported new preferred locales: while following, choose again and switch.
    void preferredLocalesChanged();

    // The system's preferred locales. On Linux the LANGUAGE list, then LC_ALL, LC_MESSAGES or
    // LANG (codeset and modifier removed), then QLocale::uiLanguages(); elsewhere
    // QLocale::uiLanguages().
    static QStringList systemPreferredLocales();

signals:
    // The current language changed; `current()` already answers with its catalogue.
    void localeChanged(pelu::AppLocale locale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using DataFuture = QFuture<std::shared_ptr<const i18n::CatalogueData>>;

    static int slot(AppLocale locale) { return static_cast<int>(locale); }
    // Listens for the application's locale-change events once an application object exists.
    void watchSystemChanges();

    CatalogueLoader loader_;
    PreferredLocalesSource preferred_;
    std::array<std::unique_ptr<Translations>, kAppLocaleCount> catalogues_;
    std::array<std::optional<DataFuture>, kAppLocaleCount> building_;
    std::atomic<const Translations*> current_;
    AppLocale currentLocale_ = AppLocale::en;
    bool following_ = false;
    bool watching_ = false;
    quint64 _generation = 0;
};

} // namespace pelu
