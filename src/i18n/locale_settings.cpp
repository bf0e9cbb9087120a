#include "i18n/locale_settings.h"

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
    static LocaleSettings* settings = new LocaleSettings();
    return *settings;
}

LocaleSettings::LocaleSettings(QObject* parent)
    : QObject(parent), _loader(&i18n::loadBundledCatalogue), _preferred(&LocaleSettings::systemPreferredLocales)
{
    _catalogues[slot(AppLocale::en)] = buildSync(AppLocale::en);
    _current.store(_catalogues[slot(AppLocale::en)].get(), std::memory_order_release);
    watchSystemChanges();
}

LocaleSettings::~LocaleSettings() = default;

void LocaleSettings::setCatalogueLoader(CatalogueLoader loader)
{
    _loader = std::move(loader);
}

void LocaleSettings::setPreferredLocalesSource(PreferredLocalesSource source)
{
    _preferred = std::move(source);
}

const Translations* LocaleSettings::catalogue(AppLocale locale) const
{
    return _catalogues[slot(locale)].get();
}

bool LocaleSettings::isBeingBuilt(AppLocale locale) const
{
    return _building[slot(locale)].has_value();
}

QCoro::Task<AppLocale> LocaleSettings::useDeviceLocale()
{
    const AppLocale chosen = AppLocaleUtils::instance().chooseLocale(_preferred ? _preferred() : QStringList());
    co_await setLocale(chosen);
    co_return chosen;
}

void LocaleSettings::watchSystemChanges()
{
    if (_watching)
        return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        _watching = true;
    }
}

QCoro::Task<> LocaleSettings::setLocale(AppLocale locale)
{
    watchSystemChanges();
    const quint64 generation = ++_generation;
    const int index = slot(locale);
    if (!_catalogues[index]) {
        if (!_building[index]) {
            // Loading and parsing run off the GUI thread; the catalogue is made here.
            _building[index] = QtConcurrent::run([loader = _loader, locale] {
                return i18n::readCatalogue(locale, loader ? loader(locale) : QByteArray());
            });
        }
        const DataFuture building = *_building[index];
        std::shared_ptr<const i18n::CatalogueData> data = co_await building;
        if (!_catalogues[index])
            _catalogues[index] = std::make_unique<Translations>(locale, std::move(data));
        _building[index].reset();
    }
    _following = true;
    if (generation != _generation)
        co_return; // a later change took over
    if (_currentLocale == locale)
        co_return;
    _currentLocale = locale;
    _current.store(_catalogues[index].get(), std::memory_order_release);
    emit localeChanged(locale);
}

void LocaleSettings::preferredLocalesChanged()
{
    if (!_following)
        return;
    const AppLocale chosen = AppLocaleUtils::instance().chooseLocale(_preferred ? _preferred() : QStringList());
    setLocale(chosen); // runs on; nothing waits for it
}

bool LocaleSettings::eventFilter(QObject* watched, QEvent* event)
{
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
