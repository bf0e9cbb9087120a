#include "i18n/app_locale.h"

#include <QRegularExpression>

#include <optional>

namespace pelu {
namespace {

constexpr AppLocaleInfo kInfos[kAppLocaleCount] = {
    {0, "en", "en", nullptr, nullptr}, {1, "de", "de", nullptr, nullptr},    {2, "es", "es", nullptr, nullptr},
    {3, "fr", "fr", nullptr, nullptr}, {4, "ja", "ja", nullptr, nullptr},    {5, "ko", "ko", nullptr, nullptr},
    {6, "ptBr", "pt", nullptr, "BR"},  {7, "zhHans", "zh", "Hans", nullptr}, {8, "zhHant", "zh", "Hant", nullptr},
};

struct TagParts {
    QString language;
    QString script;  // empty when absent
    QString country; // empty when absent
};

// language (2-3 lower-case letters), optional script (4 letters), optional country (2 upper-case
// letters or 3 digits), separated by "-" or "_".
std::optional<TagParts> parseTag(const QString& tag)
{
    static const QRegularExpression form(
        QStringLiteral("^([a-z]{2,3})(?:[-_]([A-Za-z]{4}))?(?:[-_]([A-Z]{2}|[0-9]{3}))?$"));
    const QRegularExpressionMatch match = form.match(tag);
    if (!match.hasMatch())
        return std::nullopt;
    TagParts parts{match.captured(1), match.captured(2), match.captured(3)};
    if (!parts.script.isEmpty())
        parts.script = parts.script.left(1).toUpper() + parts.script.mid(1).toLower();
    return parts;
}

QString code(const char* value)
{
    return value ? QString::fromLatin1(value) : QString();
}

// The language code of a preferred locale, also when its tag has no readable form. (Obsolete
// codes such as "iw" would be replaced by their current ones; none of them becomes "en".)
QString ownLanguageCode(const QString& tag)
{
    return tag.section(QRegularExpression(QStringLiteral("[-_.@]")), 0, 0).toLower();
}

AppLocale pick(const TagParts& tag)
{
    const auto& infos = kInfos;
    // a. every code equal (an absent code equals only an absent code)
    for (const AppLocaleInfo& info : infos) {
        if (code(info.languageCode) == tag.language && code(info.scriptCode) == tag.script &&
            code(info.countryCode) == tag.country)
            return static_cast<AppLocale>(info.index);
    }
    QList<const AppLocaleInfo*> sameLanguage;
    for (const AppLocaleInfo& info : infos) {
        if (code(info.languageCode) == tag.language)
            sameLanguage.append(&info);
    }
    // b. the one language with this code
    if (sameLanguage.size() == 1)
        return static_cast<AppLocale>(sameLanguage.front()->index);
    // c. no language with this code: the first with the same country (absent matches English)
    if (sameLanguage.isEmpty()) {
        for (const AppLocaleInfo& info : infos) {
            if (code(info.countryCode) == tag.country)
                return static_cast<AppLocale>(info.index);
        }
        return AppLocale::en;
    }
    // d. several languages share the code (Chinese): the script decides, then the region.
    if (!tag.script.isEmpty()) {
        for (const AppLocaleInfo* info : sameLanguage) {
            if (code(info->scriptCode) == tag.script)
                return static_cast<AppLocale>(info->index);
        }
    }
    if (tag.language == u"zh" && (tag.country == u"TW" || tag.country == u"HK" || tag.country == u"MO"))
        return AppLocale::zhHant;
    for (const AppLocaleInfo* info : sameLanguage) {
        if (!tag.country.isEmpty() && code(info->countryCode) == tag.country)
            return static_cast<AppLocale>(info->index);
    }
    return static_cast<AppLocale>(sameLanguage.front()->index);
}

} // namespace

const AppLocaleInfo& appLocaleInfo(AppLocale locale)
{
    return kInfos[static_cast<int>(locale)];
}

QString languageTag(AppLocale locale)
{
    const AppLocaleInfo& info = appLocaleInfo(locale);
    QString tag = QString::fromLatin1(info.languageCode);
    if (info.scriptCode)
        tag += u'-' + QString::fromLatin1(info.scriptCode);
    if (info.countryCode)
        tag += u'-' + QString::fromLatin1(info.countryCode);
    return tag;
}

QString toString(AppLocale locale)
{
    return QStringLiteral("AppLocale.") + QString::fromLatin1(appLocaleInfo(locale).name);
}

QLocale toQLocale(AppLocale locale)
{
    const AppLocaleInfo& info = appLocaleInfo(locale);
    const QLocale::Language language = QLocale::codeToLanguage(QString::fromLatin1(info.languageCode));
    const QLocale::Script script =
        info.scriptCode ? QLocale::codeToScript(QString::fromLatin1(info.scriptCode)) : QLocale::AnyScript;
    const QLocale::Territory territory =
        info.countryCode ? QLocale::codeToTerritory(QString::fromLatin1(info.countryCode)) : QLocale::AnyTerritory;
    return QLocale(language, script, territory);
}

AppLocaleUtils::AppLocaleUtils()
    : locales_{AppLocale::en, AppLocale::de,   AppLocale::es,     AppLocale::fr,    AppLocale::ja,
               AppLocale::ko, AppLocale::ptBr, AppLocale::zhHans, AppLocale::zhHant}
{
}

const AppLocaleUtils& AppLocaleUtils::instance()
{
    static const AppLocaleUtils utils;
    return utils;
}

QList<QLocale> AppLocaleUtils::supportedLocales() const
{
    QList<QLocale> result;
    for (AppLocale locale : locales_)
        result.append(toQLocale(locale));
    return result;
}

AppLocale AppLocaleUtils::chooseLocale(const QStringList& preferredLocales) const
{
    for (const QString& entry : preferredLocales) {
        const QString tag = entry.trimmed();
        const std::optional<TagParts> parts = parseTag(tag);
        const AppLocale picked = parts ? pick(*parts) : AppLocale::en;
        if (picked != AppLocale::en)
            return picked;
        if (ownLanguageCode(tag) == u"en")
            return AppLocale::en;
    }
    return AppLocale::en;
}

} // namespace pelu
