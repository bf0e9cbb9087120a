/*
 * Builds the application font's family list for a language and sets it again on each language
 * change. The list starts with the family in use before the first change made here, and the
 * language's CJK face follows when there is one and it is installed.
 */
#include "controls/theme/language_font.h"

#include "i18n/locale_settings.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

namespace pelu {
namespace {

// The application's own family, before any language face was added.
const QString& baseFamily()
{
    // Evaluated once, on the first call; apply() gets here before its first setFont().
    static const QString family = QGuiApplication::font().family();
    return family;
}

} // namespace

QString LanguageFont::cjkFamily(AppLocale locale)
{
    switch (locale) {
    case AppLocale::ja: return QStringLiteral("Noto Sans CJK JP");
    case AppLocale::ko: return QStringLiteral("Noto Sans CJK KR");
    case AppLocale::zhHans: return QStringLiteral("Noto Sans CJK SC");
    case AppLocale::zhHant: return QStringLiteral("Noto Sans CJK TC");
    default: return {};
    }
}

void LanguageFont::apply(AppLocale locale)
{
    QStringList families{baseFamily()};
    const QString face = cjkFamily(locale);
    // Without a face the list is the base family alone, which also drops the previous language's
    // face.
    if (!face.isEmpty() && QFontDatabase::hasFamily(face))
        families.append(face);
    QFont font = QGuiApplication::font();
    if (font.families() == families)
        return;
    font.setFamilies(families);
    QGuiApplication::setFont(font);
}

void LanguageFont::follow(LocaleSettings& settings)
{
    apply(settings.currentLocale());
    QObject::connect(&settings, &LocaleSettings::localeChanged, qApp, [](AppLocale locale) { apply(locale); });
}

} // namespace pelu
