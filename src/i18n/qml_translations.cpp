/*
 * Gives QML one shared view of the current catalogue: it starts from the settings' catalogue and
 * replaces it on every `localeChanged`, so `locale()` and the sections answer for the same
 * language.
 */
#include "i18n/qml_translations.h"

#include "i18n/locale_settings.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace pelu {

QmlTranslations::QmlTranslations(LocaleSettings& settings, QObject* parent)
    : i18n::QmlTranslationSections(settings.current(), parent), settings_(settings)
{
    connect(&settings, &LocaleSettings::localeChanged, this, [this] { setCatalogue(settings_.current()); });
}

QmlTranslations* QmlTranslations::instance()
{
    static QmlTranslations* translations = new QmlTranslations(LocaleSettings::instance());
    return translations;
}

QmlTranslations* QmlTranslations::create(QQmlEngine*, QJSEngine*)
{
    QmlTranslations* translations = instance();
    // The engine could otherwise delete the object that `instance()` keeps returning.
    QJSEngine::setObjectOwnership(translations, QJSEngine::CppOwnership);
    return translations;
}

QString QmlTranslations::locale() const
{
    return languageTag(catalogue().locale());
}

} // namespace pelu
