#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>

namespace pelu {

// The catalogue languages, in this order (also the order of the locales handed to the toolkit).
enum class AppLocale : int { en, de, es, fr, ja, ko, ptBr, zhHans, zhHant };

inline constexpr int kAppLocaleCount = 9;

struct AppLocaleInfo {
    int index;
    const char* name;         // "ptBr"
    const char* languageCode; // "pt"
    const char* scriptCode;   // nullptr when absent
    const char* countryCode;  // nullptr when absent
};

const AppLocaleInfo& appLocaleInfo(AppLocale locale);
// The present codes joined by "-": "en", "pt-BR", "zh-Hans".
QString languageTag(AppLocale locale);
// "AppLocale." followed by the value's name.
QString toString(AppLocale locale);
// The (language, script, country) triple as a toolkit locale.
QLocale toQLocale(AppLocale locale);

class AppLocaleUtils {
public:
    static const AppLocaleUtils& instance();

    AppLocale baseLocale() const { return AppLocale::en; }
    const std::array<AppLocale, kAppLocaleCount>& locales() const { return locales_; }
    // The nine languages as toolkit locales, in order.
    QList<QLocale> supportedLocales() const;

    // Chooses a language from the system's preferred locales (most preferred first), given as
    // tags such as "de-DE", "zh-Hant-TW" or "pt_BR". A locale whose pick would be English counts
    // only when its own language is English; otherwise the next one is tried. Among the Chinese
    // languages the script decides (Hant, Hans); without a script TW, HK and MO give Traditional
    // Chinese and every other Chinese locale Simplified Chinese. Nothing suitable gives English.
    AppLocale chooseLocale(const QStringList& preferredLocales) const;

private:
    AppLocaleUtils();

    std::array<AppLocale, kAppLocaleCount> locales_;
};

} // namespace pelu
