/*
 * Checks how a list of preferred language tags is turned into one of the nine supported locales,
 * and what each locale reports about itself. The first part runs one table row per test through
 * chooseLocale, from the first usable tag to the English fallback. The second part walks the
 * supported locales by position and compares their tags, text forms and Qt locales with a table in
 * the same order, so a new locale needs a row at the matching place.
 */
#include "case_name.h"
#include "i18n/app_locale.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qt::StringLiterals;

namespace pelu {
namespace {

// One call of chooseLocale: the tags in order of preference and the locale that must come out. The
// name becomes part of the test's name, so it has to be unique and made of letters and digits.
struct ChoiceCase {
    const char* name;
    QStringList preferred;
    AppLocale expected;
};

class ChooseLocaleTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseLocaleTest, PicksLanguage)
{
    // The tags are joined into the failure message, since the locale alone would not show which
    // list went wrong.
    EXPECT_EQ(AppLocaleUtils::instance().chooseLocale(GetParam().preferred), GetParam().expected)
        << GetParam().preferred.join(u", ").toStdString();
}

// The order of the tags matters. For it-IT, fr-CA the first language is not offered and the second
// matches by language alone, giving fr. For gn-BR the country decides, giving ptBr. For fr-ca, ja
// the lower-case country makes the first tag unreadable, so ja wins, while en-US-POSIX still gives
// en ahead of de. With nothing usable, or an empty list, the result is en.
const ChoiceCase kChoiceCases[] = {
    {"FirstOffered", {u"de-DE"_s, u"en-US"_s}, AppLocale::de},
    {"UnofferedSkipped", {u"it-IT"_s, u"fr-CA"_s}, AppLocale::fr},
    {"OnlyUnoffered", {u"it-IT"_s}, AppLocale::en},
    {"Empty", {}, AppLocale::en},
    {"EnglishAccepted", {u"en-GB"_s, u"de-DE"_s}, AppLocale::en},
    {"UnofferedWithoutCountrySkipped", {u"it"_s, u"ja-JP"_s}, AppLocale::ja},
    {"OnlyPortuguese", {u"pt-PT"_s}, AppLocale::ptBr},
    {"BrazilianPortuguese", {u"pt-BR"_s}, AppLocale::ptBr},
    {"CountryOfBrazil", {u"gn-BR"_s}, AppLocale::ptBr},
    {"NumericRegion", {u"es-419"_s}, AppLocale::es},
    {"Underscores", {u"ko_KR"_s}, AppLocale::ko},
    {"UnreadableSkipped", {u"C"_s, u"de"_s}, AppLocale::de},
    {"UnreadableEnglishAccepted", {u"en-US-POSIX"_s, u"de"_s}, AppLocale::en},
    {"LowerCaseCountryUnreadable", {u"fr-ca"_s, u"ja"_s}, AppLocale::ja},
    // Chinese: the script decides; without one TW, HK and MO are Traditional.
    {"ZhHansCN", {u"zh-Hans-CN"_s}, AppLocale::zhHans},
    {"ZhCN", {u"zh-CN"_s}, AppLocale::zhHans},
    {"ZhSG", {u"zh-SG"_s}, AppLocale::zhHans},
    {"ZhAlone", {u"zh"_s}, AppLocale::zhHans},
    {"ZhHant", {u"zh-Hant"_s}, AppLocale::zhHant},
    {"ZhHans", {u"zh-Hans"_s}, AppLocale::zhHans},
    {"ZhTW", {u"zh-TW"_s}, AppLocale::zhHant},
    {"ZhHK", {u"zh-HK"_s}, AppLocale::zhHant},
    {"ZhMO", {u"zh_MO"_s}, AppLocale::zhHant},
    {"ZhHantTW", {u"zh-Hant-TW"_s}, AppLocale::zhHant},
    {"ZhHantCN", {u"zh-Hant-CN"_s}, AppLocale::zhHant},
    {"ZhHansHK", {u"zh-Hans-HK"_s}, AppLocale::zhHans},
    {"ZhLowerCaseScript", {u"zh-hant"_s}, AppLocale::zhHant},
};

INSTANTIATE_TEST_SUITE_P(Preferred, ChooseLocaleTest, ::testing::ValuesIn(kChoiceCases), pelu::test::CaseName());

// Expected values for one locale. AnyScript and AnyTerritory mean that the row states none, so the
// test leaves that part unchecked.
struct LocaleFacts {
    AppLocale locale;
    const char* tag;
    const char* text;
    QLocale::Language language;
    QLocale::Script script;
    QLocale::Territory territory;
};

TEST(AppLocaleValues, TagsTextFormsAndToolkitLocales)
{
    const LocaleFacts facts[] = {
        {AppLocale::en, "en", "AppLocale.en", QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLocale::de, "de", "AppLocale.de", QLocale::German, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLocale::es, "es", "AppLocale.es", QLocale::Spanish, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLocale::fr, "fr", "AppLocale.fr", QLocale::French, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLocale::ja, "ja", "AppLocale.ja", QLocale::Japanese, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLocale::ko, "ko", "AppLocale.ko", QLocale::Korean, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLocale::ptBr, "pt-BR", "AppLocale.ptBr", QLocale::Portuguese, QLocale::AnyScript, QLocale::Brazil},
        {AppLocale::zhHans, "zh-Hans", "AppLocale.zhHans", QLocale::Chinese, QLocale::SimplifiedChineseScript,
         QLocale::AnyTerritory},
        {AppLocale::zhHant, "zh-Hant", "AppLocale.zhHant", QLocale::Chinese, QLocale::TraditionalChineseScript,
         QLocale::AnyTerritory},
    };
    const auto& utils = AppLocaleUtils::instance();
    // Fatal on a mismatch, because the loop uses the position in this table as an index into the
    // lists under test.
    ASSERT_EQ(utils.locales().size(), std::size(facts));
    const QList<QLocale> supported = utils.supportedLocales();
    for (size_t i = 0; i < std::size(facts); ++i) {
        SCOPED_TRACE(facts[i].tag);
        EXPECT_EQ(utils.locales()[i], facts[i].locale);
        // The stored index must be the locale's position in locales(), here also its row.
        EXPECT_EQ(appLocaleInfo(facts[i].locale).index, static_cast<int>(i));
        EXPECT_EQ(languageTag(facts[i].locale), QString::fromLatin1(facts[i].tag));
        EXPECT_EQ(toString(facts[i].locale), QString::fromLatin1(facts[i].text));
        const QLocale& locale = supported[static_cast<qsizetype>(i)];
        EXPECT_EQ(locale.language(), facts[i].language);
        // Qt fills in a likely script and territory when a locale is made from a language alone,
        // German getting Latin for instance. Only stated values can be compared: the script for
        // the two Chinese rows, the territory for Brazil.
        if (facts[i].script != QLocale::AnyScript) {
            EXPECT_EQ(locale.script(), facts[i].script);
        }
        if (facts[i].territory != QLocale::AnyTerritory) {
            EXPECT_EQ(locale.territory(), facts[i].territory);
        }
    }
    EXPECT_EQ(utils.baseLocale(), AppLocale::en);
}

} // namespace
} // namespace pelu
