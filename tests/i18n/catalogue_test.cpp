/*
 * Checks how a Translations object turns keys and arguments into text, and where it looks when its
 * own table lacks a key. A catalogue is either the built-in English one or an AppLocale paired
 * with data that CatalogueData::parse read from JSON. Typed members, entry() with a Key and
 * operator[] with a dotted path all fall back to English, while meta().lookup() answers from the
 * catalogue's own table alone. The parameterised tests keep their cases in tables of lambdas or
 * paths that run against shared constant catalogues.
 */
#include "case_name.h"
#include "fixture_catalogues.h"
#include "i18n/translations.h"
#include "qt_app_environment.h"

#include <QLocale>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace pelu {
namespace {

// Built on the first call and shared by the tests after that, so entry pointers and section
// references taken from it stay valid for the rest of the run.
const Translations& english()
{
    static const Translations catalogue;
    return catalogue;
}

// Holds just the four keys of germanFixture(), which makes other keys fall back. No problem list
// is passed to parse here, so a fixture entry that does not fit its key would show up as an
// English text in FallbackTest.
const Translations& german()
{
    static const Translations catalogue(AppLocale::de, i18n::CatalogueData::parse(test::germanFixture()));
    return catalogue;
}

// ---- text functions: pieces, counts, single-pass substitution ----

struct FormatCase {
    const char* name;
    // Takes the catalogue as a parameter and runs inside the test body, so filling the static
    // table builds no catalogue and the text is made under the locale that SetUp installs.
    std::function<QString(const Translations&)> call;
    QString expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {
protected:
    // Counts must not pick up the digit grouping of the default locale.
    void SetUp() override
    {
        // A default-constructed QLocale is a copy of the current default. That default is
        // process-wide, so without the copy later tests would run under German.
        _saved = QLocale();
        // German groups digits with dots: a count formatted through the default locale would read
        // 1.234.567 and fail CountWithoutGrouping.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override { QLocale::setDefault(_saved); }

private:
    QLocale _saved;
};

TEST_P(FormatTest, BuildsTheText)
{
    EXPECT_EQ(GetParam().call(english()), GetParam().expected);
}

const FormatCase kFormatCases[] = {
    {"SentItemsToHasNoSingular",
     [](const Translations& t) { return t.desktopTransfer().sentItemsTo({.count = 1, .name = u"Office PC"_s}); },
     u"Sent 1 item(s) to Office PC"_s},
    {"SentFilesTextFailedSaysFiles",
     [](const Translations& t) {
         // C++20 wants designated initializers in declaration order, so reordering the fields of
         // an argument struct breaks calls like this one. The order of the placeholders inside a
         // text is independent of it.
         return t.home().sentFilesTextFailed({.count = 2, .name = u"Mac"_s, .textError = u"busy"_s});
     },
     u"Sent 2 file(s) to Mac; busy"_s},
    {"EmptyNameLeavesPrefix",
     [](const Translations& t) { return t.clipboardReceive().titleFromDevice({.name = u""_s}); },
     u"Clipboard text from "_s},
    {"EmptyErrorLeavesPrefix", [](const Translations& t) { return t.ffi().responseException({.error = QString()}); },
     u"Exception while waiting for a response: "_s},
    {"CombinedFailureOfTwoEmptyTexts",
     [](const Translations& t) { return t.home().combinedFailure({.fileError = u""_s, .textError = u""_s}); }, u"; "_s},
    {"PendingCountZero", [](const Translations& t) { return t.desktopShell().pendingCount({.count = 0}); },
     u"0 pending"_s},
    {"RemoveDeviceWithEmptyName",
     [](const Translations& t) { return t.desktopTransfer().removeDeviceMessage({.name = u""_s}); }, u"Remove ?"_s},
    {"RemainingMinutesWithoutSpace", [](const Translations& t) { return t.records().remainingMinutes({.minutes = 3}); },
     u"3m remaining"_s},
    {"ReceiveRemainingHours", [](const Translations& t) { return t.records().receive().remainingHours({.hours = 2}); },
     u"2h remaining"_s},
    {"MiddleDotSeparator",
     [](const Translations& t) { return t.home().clipboardCharCount({.count = 12, .firstLine = u"Hello"_s}); },
     u"Hello \u00B7 12 chars"_s},
    {"CountWithoutGrouping",
     [](const Translations& t) { return t.desktopShell().itemCountAndSize({.count = 1234567, .size = u"1.2 GB"_s}); },
     u"1234567 items \u00B7 1.2 GB"_s},
    {"LargestCount",
     [](const Translations& t) {
         // 2^64 - 1 shows that the count stays an unsigned 64-bit integer up to the text. As a
         // signed value it would print -1, and a double would round it up to a number ending in
         // 616.
         return t.transferPreview().moreFiles({.count = std::numeric_limits<quint64>::max()});
     },
     u"18446744073709551615 more files"_s},
    {"NegativeCount", [](const Translations& t) { return t.records().remainingSeconds({.seconds = -5}); },
     u"-5s remaining"_s},
    {"PathKeptWithBackslashes",
     [](const Translations& t) { return t.desktopMe().logsExported({.path = u"C:\\Users\\me\\logs.zip"_s}); },
     u"Logs exported: C:\\Users\\me\\logs.zip"_s},
    {"PlaceholderInValueStaysLiteral",
     [](const Translations& t) { return t.desktopTransfer().sentItemsTo({.count = 5, .name = u"{count}"_s}); },
     u"Sent 5 item(s) to {count}"_s},
    {"PercentMarkersStayLiteral",
     [](const Translations& t) {
         // Both values look like markers. Filling the text in repeated passes, as with chained
         // QString::arg calls, would replace the %1 that the first value brought in; a single pass
         // copies both values unchanged.
         return t.home().combinedFailure({.fileError = u"%1"_s, .textError = u"{textError} %2"_s});
     },
     u"%1; {textError} %2"_s},
    {"AnyValueFromVariant",
     [](const Translations& t) { return t.desktopMe().exportLogsFailed({.error = QVariant(42)}); },
     u"Failed to export logs: 42"_s},
    {"NamedArgumentsFromQml",
     [](const Translations& t) {
         // The count is a double here, as QML numbers can be. It has to print as a whole number:
         // QString::number with its default precision would give 1.23457e+06. The size value also
         // shows that named arguments are substituted in a single pass.
         return t.entry(i18n::Key::desktopShell_itemCountAndSize)(
             QVariantMap{{u"count"_s, 1234567.0}, {u"size"_s, u"{count}"_s}});
     },
     u"1234567 items \u00B7 {count}"_s},
    {"MissingNamedArgumentIsEmpty",
     [](const Translations& t) {
         // The map has no "name", and the text then ends after "to ". The typed call cannot get
         // into this state, because leaving out a field is meant to stop the build.
         return t.entry(i18n::Key::desktopTransfer_sentItemsTo)(QVariantMap{{u"count"_s, 2}});
     },
     u"Sent 2 item(s) to "_s},
};

INSTANTIATE_TEST_SUITE_P(English, FormatTest, ::testing::ValuesIn(kFormatCases), pelu::test::CaseName());

TEST(FixedTexts, ReadExactly)
{
    EXPECT_EQ(english().app().title(), u"Pelu Transfer"_s);
    EXPECT_EQ(english().common().delete_(), u"Delete"_s);
    EXPECT_EQ(english().common().preparingToSend(), u"Preparing to send..."_s);
    // The adjacent literals are joined before the _s suffix applies, so this compares one string.
    // The curly quotes are written as escapes and have to match exactly, including the commas and
    // full stops inside them.
    EXPECT_EQ(english().me().faqInterruptedA(),
              u"Find the transfer under Sent or Received. If it shows \u201CPaused\u201D or \u201CNetwork error,\u201D "
              u"make sure both devices are still online, then tap \u201CContinue transfer.\u201D If it shows "
              u"\u201CFailed,\u201D select the items and send them again."_s);
    EXPECT_EQ(english().records().receive().completed(), u"Received"_s);
}

// ---- fallback per key ----

struct FallbackCase {
    const char* name;
    std::function<QString(const Translations&)> read;
    QString expected;
};

class FallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackTest, GermanOrEnglish)
{
    EXPECT_EQ(GetParam().read(german()), GetParam().expected);
}

// The fixture has desktopShell.accepted and desktopShell.pendingCount but not
// desktopShell.rejected, so these rows pass only if the fallback is decided per key. Falling back
// per section would lose either the German texts or the English one.
const FallbackCase kFallbackCases[] = {
    {"OwnFixedText", [](const Translations& t) { return t.app().title(); }, u"Pelu Dateiübertragung"_s},
    {"OwnTextInSameSection", [](const Translations& t) { return t.desktopShell().accepted(); },
     u"Übertragung angenommen"_s},
    {"MissingKeyInTranslatedSection", [](const Translations& t) { return t.desktopShell().rejected(); },
     u"Transfer rejected"_s},
    {"OwnFunction", [](const Translations& t) { return t.desktopShell().pendingCount({.count = 2}); },
     u"2 ausstehend"_s},
    {"OwnFunctionKeepsArgumentOrder",
     [](const Translations& t) { return t.desktopTransfer().sentItemsTo({.count = 3, .name = u"PC"_s}); },
     u"3 Element(e) an PC gesendet"_s},
    {"MissingFunction",
     [](const Translations& t) { return t.desktopShell().itemCountAndSize({.count = 3, .size = u"1 MB"_s}); },
     u"3 items \u00B7 1 MB"_s},
    {"MissingSection", [](const Translations& t) { return t.transferDetail().title(); }, u"Transfer details"_s},
    {"MissingSubsection", [](const Translations& t) { return t.records().receive().completed(); }, u"Received"_s},
};

INSTANTIATE_TEST_SUITE_P(German, FallbackTest, ::testing::ValuesIn(kFallbackCases), pelu::test::CaseName());

// Entries of a language file that do not fit their key are left out, so English shows instead.
struct RejectedCase {
    const char* name;
    const char* json;
    // The key whose English text must show. For UnknownKey it is the correctly spelt neighbour of
    // "app.titel", since a path outside the key list has no Key value.
    i18n::Key key;
};

class RejectedEntryTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedEntryTest, FallsBackToEnglish)
{
    QStringList problems;
    const Translations catalogue(AppLocale::fr, i18n::CatalogueData::parse(GetParam().json, &problems));
    // A bad entry is reported once, even when it breaks two rules: "{nombre} en attente" has an
    // unknown placeholder and also lacks {count}. The joined messages are printed if the number
    // differs.
    EXPECT_EQ(problems.size(), 1) << problems.join(u'\n').toStdString();
    const QString path = QString::fromLatin1(i18n::keyInfo(GetParam().key).path);
    // This proves the entry was left out of the French table. The checks below go through the
    // fallback and could not tell a dropped entry from one that holds the English text.
    EXPECT_EQ(catalogue.meta().lookup(path), nullptr);
    EXPECT_EQ(catalogue.entry(GetParam().key).text(), english().entry(GetParam().key).text());
    // Fatal on purpose, because the next line dereferences the pointer.
    ASSERT_NE(catalogue[path], nullptr);
    EXPECT_EQ(catalogue[path]->text(), english().entry(GetParam().key).text());
}

// For a text with arguments, its placeholders must be the key's argument names, with each name
// used exactly once. The first three rows break that in turn; the last two have a number as value
// and a path that is no key.
const RejectedCase kRejectedCases[] = {
    {"UnknownPlaceholder", R"({"desktopShell.pendingCount": "{nombre} en attente"})",
     i18n::Key::desktopShell_pendingCount},
    {"MissingPlaceholder", R"({"desktopShell.pendingCount": "en attente"})", i18n::Key::desktopShell_pendingCount},
    {"RepeatedPlaceholder", R"({"desktopShell.pendingCount": "{count} {count}"})",
     i18n::Key::desktopShell_pendingCount},
    {"NotAText", R"({"app.title": 5})", i18n::Key::app_title},
    {"UnknownKey", R"({"app.titel": "x"})", i18n::Key::app_title},
};

INSTANTIATE_TEST_SUITE_P(French, RejectedEntryTest, ::testing::ValuesIn(kRejectedCases), pelu::test::CaseName());

// common.retry takes no arguments, so the placeholder rules do not apply and the text comes back
// unchanged, braces and %1 included.
TEST(RejectedEntry, BracesInAFixedTextAreText)
{
    const Translations catalogue(AppLocale::fr, i18n::CatalogueData::parse(R"({"common.retry": "{count} %1"})"));
    EXPECT_EQ(catalogue.common().retry(), u"{count} %1"_s);
}

// ---- key-path lookup: the own table, then English ----

struct LookupCase {
    const char* name;
    bool germanCatalogue;
    const char* path;
    const char* expected; // nullptr: nothing
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, AnswersOwnThenEnglish)
{
    const Translations& catalogue = GetParam().germanCatalogue ? german() : english();
    const i18n::TextEntry* entry = catalogue[QString::fromUtf8(GetParam().path)];
    if (!GetParam().expected) {
        EXPECT_EQ(entry, nullptr);
    } else {
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text(), QString::fromUtf8(GetParam().expected));
    }
}

// A path has to name a complete key. "records" and "records.receive" are mere prefixes of keys
// such as records.receive.emptyTitle and give nullptr, as do an unknown path and the empty one, in
// German as well as in English where both are tried.
const LookupCase kLookupCases[] = {
    {"EnglishKey", false, "desktopShell.accepted", "Transfer accepted"},
    {"EnglishUnreadSection", false, "assetPicker.confirm", "Confirm"},
    {"EnglishSubsectionKey", false, "records.receive.emptyTitle", "No received records yet"},
    {"GermanOwnKey", true, "app.title", "Pelu Dateiübertragung"},
    {"GermanLacksKeyGivesEnglish", true, "desktopShell.rejected", "Transfer rejected"},
    {"GermanLacksSectionGivesEnglish", true, "transferDetail.title", "Transfer details"},
    {"GermanSectionPathAlone", true, "records", nullptr},
    {"GermanUnknownPath", true, "desktopShell.nothing", nullptr},
    {"SectionPathAlone", false, "records", nullptr},
    {"SubsectionPathAlone", false, "records.receive", nullptr},
    {"UnknownPath", false, "records.receive.nothing", nullptr},
    {"EmptyPath", false, "", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Catalogues, LookupTest, ::testing::ValuesIn(kLookupCases), pelu::test::CaseName());

TEST(Lookup, GivesCallableTextFunction)
{
    const i18n::TextEntry* entry = english()[u"records.receive.remainingHours"];
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isFunction());
    EXPECT_EQ(entry->arguments(), QStringList{u"hours"_s});
    EXPECT_EQ((*entry)(QVariantMap{{u"hours"_s, 2}}), u"2h remaining"_s);
    EXPECT_EQ(english().meta().locale, AppLocale::en);
    EXPECT_EQ(german().meta().locale, AppLocale::de);
    // The language's own table has no fallback.
    EXPECT_EQ(german().meta().lookup(u"desktopShell.rejected"), nullptr);
    // The fixture does hold this key, so the nullptr above comes from the missing key and not from
    // an empty table.
    EXPECT_NE(german().meta().lookup(u"desktopShell.accepted"), nullptr);
}

// ---- section objects ----

TEST(Sections, SameObjectOnEveryRead)
{
    const Translations catalogue;
    // Equal addresses mean the accessor hands out one stored object, so a caller may keep the
    // reference while the catalogue lives. The nested receive() section follows the same rule.
    EXPECT_EQ(&catalogue.home(), &catalogue.home());
    EXPECT_EQ(&catalogue.records(), &catalogue.records());
    EXPECT_EQ(&catalogue.records().receive(), &catalogue.records().receive());
    const Translations other;
    // Sections belong to their catalogue; sharing them between instances would let one language
    // answer for another.
    EXPECT_NE(&catalogue.home(), &other.home());
}

// ---- the process-wide catalogue before any language was chosen ----

TEST(ProcessWide, EnglishBeforeAnyChoice)
{
    // Holds only while nothing earlier in the same process has chosen another language, so a test
    // that switches t() does not belong before this one.
    EXPECT_EQ(t().locale(), AppLocale::en);
    EXPECT_EQ(t().app().title(), u"Pelu Transfer"_s);
    EXPECT_EQ(&t(), &t());
}

} // namespace
} // namespace pelu
