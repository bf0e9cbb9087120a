/*
 * Keeps the current language and switches it on request or when the system's preferences change.
 * English is built in the constructor, so a current catalogue exists from the start; the others
 * are loaded on a worker thread at first use and then kept. Of overlapping switches the last one
 * requested wins.
 */
#include "i18n/locale_settings.h"

#include "foundation/unawaited_task.h"
#include "i18n/i18n_log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace pelu {
namespace {

#if defined(Q_OS_LINUX)
// "de_DE.UTF-8@euro" -> "de_DE"
QString withoutCodeset(const QString& value)
{
    QString name = value.trimmed();
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    return name;
}
#endif

} // namespace

LocaleSettings& LocaleSettings::instance()
{
    // Never deleted, so it can still be reached while other statics are destroyed at exit.
    static LocaleSettings* settings = new LocaleSettings();
    return *settings;
}

LocaleSettings::LocaleSettings(QObject* parent)
    : QObject(parent), loader_(&i18n::loadBundledCatalogue), preferred_(&LocaleSettings::systemPreferredLocales)
{
    catalogues_[slot(AppLocale::en)] = buildSync(AppLocale::en);
    current_.store(catalogues_[slot(AppLocale::en)].get(), std::memory_order_release);
    watchSystemChanges();
}

LocaleSettings::~LocaleSettings() = default;

void LocaleSettings::setCatalogueLoader(CatalogueLoader loader)
{
    // Affects only loads started later: finished catalogues, English among them, are not rebuilt.
    loader_ = std::move(loader);
}

void LocaleSettings::setPreferredLocalesSource(PreferredLocalesSource source)
{
    preferred_ = std::move(source);
}

const Translations* LocaleSettings::catalogue(AppLocale locale) const
{
    return catalogues_[slot(locale)].get();
}

bool LocaleSettings::isBeingBuilt(AppLocale locale) const
{
    return building_[slot(locale)].has_value();
}

QCoro::Task<AppLocale> LocaleSettings::useDeviceLocale()
{
    const AppLocale chosen = AppLocaleUtils::instance().chooseLocale(preferred_ ? preferred_() : QStringList());
    co_await setLocale(chosen);
    co_return chosen;
}

void LocaleSettings::watchSystemChanges()
{
    if (watching_)
        return;
    // The application object may not exist yet when the settings are constructed, so setLocale
    // tries again.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        watching_ = true;
    }
}

QCoro::Task<> LocaleSettings::setLocale(AppLocale locale)
{
    watchSystemChanges();
    // Taken before the first suspension. If German gets 1 and French gets 2 while German is
    // loading, German later finds 1 != 2: its catalogue is kept, but the language is not switched.
    const quint64 generation = ++_generation;
    const int index = slot(locale);
    if (!catalogues_[index]) {
        // Overlapping calls for one language share a single load. The loader is copied into the
        // job, so replacing it does not disturb the worker.
        if (!building_[index]) {
            // Loading and parsing run off the GUI thread; the catalogue is made here.
            building_[index] = QtConcurrent::run([loader = loader_, locale] {
                return i18n::readCatalogue(locale, loader ? loader(locale) : QByteArray());
            });
        }
        // A copy, because another waiter on the same load may reset the slot during the wait.
        const DataFuture building = *building_[index];
        std::shared_ptr<const i18n::CatalogueData> data = co_await building;
        // The first waiter to resume builds the catalogue. A later one must not replace it, since
        // current_ may already point to it.
        if (!catalogues_[index])
            catalogues_[index] = std::make_unique<Translations>(locale, std::move(data));
        building_[index].reset();
    }
    following_ = true;
    if (generation != _generation)
        co_return; // a later change took over
    if (currentLocale_ == locale)
        co_return;
    // Both values are updated before the signal, so its receivers already see the new language.
    currentLocale_ = locale;
    current_.store(catalogues_[index].get(), std::memory_order_release);
    emit localeChanged(locale);
}

void LocaleSettings::preferredLocalesChanged()
{
    if (!following_)
        return;
    const AppLocale chosen = AppLocaleUtils::instance().chooseLocale(preferred_ ? preferred_() : QStringList());
    startUnawaited(setLocale(chosen), QStringLiteral("locale change"));
}

bool LocaleSettings::eventFilter(QObject* watched, QEvent* event)
{
    // An application filter sees events of other objects too; without the second test each of
    // their locale events would trigger a switch. The event is then passed on as usual.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
        preferredLocalesChanged();
    return QObject::eventFilter(watched, event);
}

QStringList LocaleSettings::systemPreferredLocales()
{
    QStringList result;
    const auto add = [&result](const QString& tag) {
        if (!tag.isEmpty() && !result.contains(tag))
            result.append(tag);
    };
#if defined(Q_OS_LINUX)
    // Listed by priority: LANGUAGE "de:fr" with LANG "en_US.UTF-8" gives de, fr, en_US, then the
    // system's UI languages. Duplicates are matched by exact text, so en_US and en-US can both
    // appear.
    const QString language = qEnvironmentVariable("LANGUAGE");
    for (const QString& entry : language.split(u':', Qt::SkipEmptyParts))
        add(withoutCodeset(entry));
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            add(withoutCodeset(value));
            break;
        }
    }
#endif
    for (const QString& tag : QLocale::system().uiLanguages())
        add(tag);
    return result;
}

} // namespace pelu
