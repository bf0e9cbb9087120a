// The bundled catalogues of the further languages as screens read them: typed members and key
// paths, texts with arguments, and the keys a language lacks.
#include "case_name.h"
#include "i18n/translations.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace pelu {
namespace {

// Builds a language on its first use and hands out the same object afterwards, so the many cases
// below do not load a catalogue again. The map is filled without a lock, which is enough as long
// as the tests call this from one thread.
const Translations& bundled(AppLocale locale)
{
    static std::map<AppLocale, std::unique_ptr<Translations>> catalogues;
    // operator[] inserts an empty pointer for a locale not seen before, so a null slot means "not
    // built yet". buildSync has to return an object, because the slot is dereferenced right after.
    auto& slot = catalogues[locale];
    if (!slot)
        slot = buildSync(locale);
    return *slot;
}

// A language whose file is still empty is being written on another branch.
bool hasTexts(AppLocale locale)
{
    // Asks the language's own table, because operator[] would answer app.title from English and
    // make an empty file look filled. This relies on a written language having its own app.title.
    return bundled(locale).meta().lookup(u"app.title") != nullptr;
}

// Reads a text by its dotted path, the route without compile-time checks, so tests can compare it
// with the typed member. A path that yields no entry becomes the marker "<nothing>", which turns a
// missing key into a readable mismatch instead of a null dereference.
QString byPath(AppLocale locale, const char* path, const QVariantMap& args = {})
{
    const i18n::TextEntry* entry = bundled(locale)[QString::fromLatin1(path)];
    if (!entry)
        return u"<nothing>"_s;
    // A text with placeholders has to be called to fill them; for a fixed text the arguments are
    // ignored.
    return entry->isFunction() ? (*entry)(args) : entry->text();
}

// ---- keys that seven languages lack show English, by member and by key path ----

class LackingKeyTest : public ::testing::TestWithParam<AppLocale> {
protected:
    // A fatal failure in SetUp makes googletest skip the test body. Without this check, an empty
    // language file would satisfy most of the assertions below, since they expect English anyway.
    void SetUp() override { ASSERT_TRUE(hasTexts(GetParam())) << appLocaleInfo(GetParam()).name; }
};

// Reads the same missing keys by typed member and by path, for fixed texts and for texts with a
// count, because both routes have to reach the English table.
TEST_P(LackingKeyTest, ShowsEnglish)
{
    const Translations& t = bundled(GetParam());
    EXPECT_EQ(t.transferDetail().title(), u"Transfer details"_s);
    EXPECT_EQ(t.transferDetail().received(), u"Received"_s);
    EXPECT_EQ(t.transferPreview().moreFiles({.count = 3}), u"3 more files"_s);
    EXPECT_EQ(t.transferPreview().moreFolders({.count = 2}), u"2 more folders"_s);
    EXPECT_EQ(byPath(GetParam(), "transferDetail.title"), u"Transfer details"_s);
    EXPECT_EQ(byPath(GetParam(), "transferPreview.moreFiles", {{u"count"_s, 3}}), u"3 more files"_s);
    // The expected text is read from the English catalogue instead of being spelt out, so this
    // line checks that both agree and survives a rewording of the English text.
    EXPECT_EQ(byPath(GetParam(), "transferPreview.browseAfterTransfer"),
              bundled(AppLocale::en).transferPreview().browseAfterTransfer());
    // The language's own table has none of them.
    EXPECT_EQ(t.meta().lookup(u"transferDetail.title"), nullptr);
    // A language file that repeated the English words would pass the comparisons above; a null
    // lookup in its own table shows that they really came from the fallback.
    EXPECT_EQ(t.meta().lookup(u"transferPreview.moreFiles"), nullptr);
    // A section the language has still answers in the language.
    EXPECT_NE(t.transferPreview().share(), bundled(AppLocale::en).transferPreview().share());
}

// The fallback must not invent entries: a path that neither the language nor English has ends in
// nullptr. The list covers section names alone, an unknown key below an existing section and the
// empty path.
TEST_P(LackingKeyTest, PathsNoCatalogueHasYieldNothing)
{
    // EXPECT_EQ lets the loop go on after a failure, and the streamed path tells which one it was.
    for (const char* path : {"records", "records.receive", "records.receive.nothing", "transferDetail", ""})
        EXPECT_EQ(bundled(GetParam())[QString::fromLatin1(path)], nullptr) << path;
}

// English is left out because its share text would equal itself, and Simplified Chinese because it
// has these keys. Googletest accepts only letters, digits and underscores in parameter names, and
// no duplicates, so the names in appLocaleInfo have to keep to that.
INSTANTIATE_TEST_SUITE_P(SevenLanguages, LackingKeyTest,
                         ::testing::Values(AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::ja, AppLocale::ko,
                                           AppLocale::ptBr, AppLocale::zhHant),
                         [](const auto& c) { return std::string(appLocaleInfo(c.param).name); });

// The counterpart of LackingKeyTest: this language has its own transferDetail and transferPreview
// texts, so the same reads must give Chinese by member and by path.
TEST(SimplifiedChinese, HasTheDetailTexts)
{
    ASSERT_TRUE(hasTexts(AppLocale::zhHans));
    const Translations& t = bundled(AppLocale::zhHans);
    EXPECT_EQ(t.transferDetail().title(), u"传输详情"_s);
    EXPECT_EQ(byPath(AppLocale::zhHans, "transferDetail.title"), u"传输详情"_s);
    EXPECT_EQ(t.transferPreview().moreFiles({.count = 3}), u"还有 3 个文件"_s);
    // The blank stands before the number and none before the unit. The number is placed where the
    // text has its placeholder, with no spacing added around it.
    EXPECT_EQ(byPath(AppLocale::zhHans, "records.receive.remainingHours", {{u"hours"_s, 2}}), u"剩余 2小时"_s);
    // Walks the whole key list and asks the language's own table, so adding a key means adding a
    // Simplified Chinese text too. Failures do not end the loop, so one run lists all the missing
    // paths.
    for (int i = 0; i < i18n::kKeyCount; ++i)
        EXPECT_NE(t.meta().lookup(QString::fromLatin1(i18n::keyInfo(i).path)), nullptr) << i18n::keyInfo(i).path;
}

// ---- texts with arguments and texts that behave unlike English ----

struct TextCase {
    const char* name;
    AppLocale locale;
    // Gets the catalogue of the row's locale when the test runs. Passing it in lets rows use typed
    // members, entry() or text() alike.
    std::function<QString(const Translations&)> read;
    QString expected;
};

class LanguageTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(LanguageTextTest, Reads)
{
    // Several rows expect the English wording, which an empty language file would also produce
    // through the fallback. The check stops those rows from passing for a language that has no
    // texts yet.
    ASSERT_TRUE(hasTexts(GetParam().locale));
    EXPECT_EQ(GetParam().read(bundled(GetParam().locale)), GetParam().expected);
}

// A size reaches the texts already formatted and is inserted as it stands, so it looks the same in
// all the languages. At namespace scope it can be used by the lambdas below without a capture.
const QString kFileSize = u"1 MB"_s;

// The expected strings pin what the catalogues hold, letter by letter, including wording that
// looks uneven, such as "5S remaining" in Spanish or "5 verbleibende" in German. Changing such a
// text in a language file means changing its row here. Only the resulting text is compared, so a
// row that expects English passes both when the file repeats the English text and when it lacks
// the key.
const TextCase kTextCases[] = {
    // German
    {"DeRemainingSecondsWithoutUnit", AppLocale::de,
     [](const Translations& t) { return t.records().remainingSeconds({.seconds = 5}); }, u"5 verbleibende"_s},
    {"DeRemainingMinutes", AppLocale::de,
     [](const Translations& t) { return t.records().receive().remainingMinutes({.minutes = 3}); }, u"3m verbleiben"_s},
    {"DeRemainingHours", AppLocale::de, [](const Translations& t) { return t.records().remainingHours({.hours = 2}); },
     u"2h verbleibend"_s},
    {"DeCharCountEndsWithCount", AppLocale::de,
     [](const Translations& t) { return t.home().clipboardCharCount({.count = 12, .firstLine = u"Hallo"_s}); },
     u"Hallo \u00B7 12"_s},
    {"DeItemCountSharedByPrompt", AppLocale::de,
     [](const Translations& t) {
         // This key is read through entry() with named arguments, and the inner braces build the
         // QVariantMap. The next row reads desktopShell.itemCountAndSize through its typed member
         // and expects the same text, so the two keys have to stay in step in German.
         return t.entry(i18n::Key::receivePrompt_itemCountWithSize)({{u"count"_s, 3}, {u"size"_s, kFileSize}});
     },
     u"3-Artikel \u00B7 1 MB"_s},
    {"DeItemCountOfShell", AppLocale::de,
     [](const Translations& t) { return t.desktopShell().itemCountAndSize({.count = 3, .size = kFileSize}); },
     u"3-Artikel \u00B7 1 MB"_s},
    {"DeTimeoutKeepsEnglish", AppLocale::de, [](const Translations& t) { return t.me().fetchDeviceInfoTimeout(); },
     u"Timed out while getting device information"_s},
    {"DeFailureTextAfterWords", AppLocale::de,
     [](const Translations& t) { return t.records().receive().stopFailedReason({.reason = u"busy"_s}); },
     u"Es konnte nicht gestoppt werden: busy"_s},
    // Spanish
    {"EsItemRemovedIsTheNameAlone", AppLocale::es,
     [](const Translations& t) { return t.desktopTransfer().itemRemoved({.name = u"a.txt"_s}); }, u"a.txt"_s},
    {"EsDeviceDeletedHasWord", AppLocale::es,
     [](const Translations& t) { return t.home().deviceDeleted({.name = u"PC"_s}); }, u"Eliminado PC"_s},
    {"EsRemainingSecondsCapitalS", AppLocale::es,
     [](const Translations& t) { return t.records().remainingSeconds({.seconds = 5}); }, u"5S remaining"_s},
    {"EsRemainingMinutes", AppLocale::es,
     [](const Translations& t) { return t.records().receive().remainingMinutes({.minutes = 3}); }, u"3m restante"_s},
    {"EsRemainingHours", AppLocale::es, [](const Translations& t) { return t.records().remainingHours({.hours = 2}); },
     u"2h restantes"_s},
    {"EsItemsAddedEndsWithCount", AppLocale::es,
     [](const Translations& t) { return t.desktopTransfer().itemsAdded({.count = 4}); }, u"Añadido 4"_s},
    {"EsViewMoreMediaEndsWithCount", AppLocale::es,
     [](const Translations& t) { return t.transferPreview().viewMoreMedia({.count = 4}); }, u"Ver más medios, 4"_s},
    {"EsItemCountAsEnglish", AppLocale::es,
     [](const Translations& t) {
         // The Spanish result equals the English pattern: count 3 and size "1 MB" give "3 items",
         // the middle dot and the size.
         return t.entry(i18n::Key::receivePrompt_itemCountWithSize)({{u"count"_s, 3}, {u"size"_s, kFileSize}});
     },
     u"3 items \u00B7 1 MB"_s},
    {"EsCharCountAsEnglish", AppLocale::es,
     [](const Translations& t) { return t.home().clipboardCharCount({.count = 12, .firstLine = u"Hola"_s}); },
     u"Hola \u00B7 12 chars"_s},
    {"EsReceiveCollapseAllShared", AppLocale::es,
     [](const Translations& t) { return t.records().receive().collapseAll(); }, u"Contraer todo"_s},
    {"EsPreviewCollapseAllShared", AppLocale::es,
     [](const Translations& t) { return t.transferPreview().collapseAll(); }, u"Contraer todo"_s},
    // French
    {"FrDeviceDeleted", AppLocale::fr, [](const Translations& t) { return t.home().deviceDeleted({.name = u"PC"_s}); },
     u"Supprimé PC"_s},
    {"FrItemRemovedSameText", AppLocale::fr,
     [](const Translations& t) { return t.desktopTransfer().itemRemoved({.name = u"PC"_s}); }, u"Supprimé PC"_s},
    {"FrRemainingSecondsCapital", AppLocale::fr,
     [](const Translations& t) { return t.records().remainingSeconds({.seconds = 5}); }, u"5S restants"_s},
    {"FrRemainingMinutesCapital", AppLocale::fr,
     [](const Translations& t) { return t.records().remainingMinutes({.minutes = 3}); }, u"3M restant"_s},
    {"FrRemainingHours", AppLocale::fr,
     [](const Translations& t) { return t.records().receive().remainingHours({.hours = 2}); }, u"2h restant"_s},
    {"FrItemCountBeginsWithWord", AppLocale::fr,
     [](const Translations& t) { return t.desktopShell().itemCountAndSize({.count = 3, .size = kFileSize}); },
     u"Postes 3 \u00B7 1 MB"_s},
    {"FrItemsAddedEndsWithCount", AppLocale::fr,
     [](const Translations& t) { return t.desktopTransfer().itemsAdded({.count = 4}); }, u"Ajouté des éléments 4"_s},
    {"FrViewMoreMediaEndsWithCount", AppLocale::fr,
     [](const Translations& t) { return t.transferPreview().viewMoreMedia({.count = 4}); },
     u"Afficher plus de médias, éléments 4"_s},
    // Brazilian Portuguese
    {"PtRemainingSecondsWithoutUnit", AppLocale::ptBr,
     [](const Translations& t) { return t.records().receive().remainingSeconds({.seconds = 5}); }, u"Restam 5"_s},
    {"PtRemainingMinutes", AppLocale::ptBr,
     [](const Translations& t) { return t.records().remainingMinutes({.minutes = 3}); }, u"Restam 3m"_s},
    {"PtRemainingHours", AppLocale::ptBr,
     [](const Translations& t) { return t.records().receive().remainingHours({.hours = 2}); }, u"Restam 2h"_s},
    {"PtCharCountEndsWithCount", AppLocale::ptBr,
     [](const Translations& t) { return t.home().clipboardCharCount({.count = 12, .firstLine = u"Oi"_s}); },
     u"Oi \u00B7 12"_s},
    {"PtItemCount", AppLocale::ptBr,
     [](const Translations& t) { return t.desktopShell().itemCountAndSize({.count = 3, .size = kFileSize}); },
     u"3 pontos \u00B7 1 MB"_s},
    {"PtStatusOnlineAsEnglish", AppLocale::ptBr, [](const Translations& t) { return t.home().statusOnline(); },
     u"online"_s},
    {"PtShellReject", AppLocale::ptBr, [](const Translations& t) { return t.desktopShell().reject(); }, u"Recusar"_s},
    {"PtPromptRejectShared", AppLocale::ptBr,
     [](const Translations& t) { return t.text(i18n::Key::receivePrompt_reject); }, u"Recusar"_s},
    {"PtRecordRejectOwnText", AppLocale::ptBr, [](const Translations& t) { return t.records().receive().reject(); },
     u"Rejeitar"_s},
    // Japanese
    {"JaSentRemainingAsEnglish", AppLocale::ja,
     [](const Translations& t) { return t.records().remainingSeconds({.seconds = 5}); }, u"5s remaining"_s},
    {"JaReceiveRemainingMinutes", AppLocale::ja,
     [](const Translations& t) { return t.records().receive().remainingMinutes({.minutes = 3}); }, u"残り 3 分"_s},
    {"JaExpandAllAsEnglish", AppLocale::ja, [](const Translations& t) { return t.home().expandAll({.count = 4}); },
     u"Show all +4"_s},
    {"JaViewAll", AppLocale::ja, [](const Translations& t) { return t.transferPreview().viewAll({.count = 4}); },
     u"すべて表示 +4"_s},
    {"JaFullWidthColonBeforeReason", AppLocale::ja,
     [](const Translations& t) {
         // Compares just the end of the text: the full-width colon U+FF1A is one UTF-16 unit and
         // "busy" is four, which makes five. The Japanese words before the colon can change
         // without touching this row, but a plain ASCII colon or an extra blank would fail it.
         return t.entry(i18n::Key::receive_rejectFailed)({{u"reason"_s, u"busy"_s}}).right(5);
     },
     u"\uFF1Abusy"_s},
    {"JaFullWidthColonBeforeError", AppLocale::ja,
     [](const Translations& t) { return t.ffi().initCoreFailed({.error = u"busy"_s}).right(5); }, u"\uFF1Abusy"_s},
    {"JaRejectShared", AppLocale::ja, [](const Translations& t) { return t.records().receive().reject(); }, u"拒否"_s},
    // Korean
    {"KoPasteAsEnglish", AppLocale::ko, [](const Translations& t) { return t.desktopTransfer().paste(); }, u"Paste"_s},
    {"KoNavTransfer", AppLocale::ko, [](const Translations& t) { return t.nav().transfer(); }, u"전송"_s},
    {"KoReceiveCompletedAsEnglish", AppLocale::ko,
     [](const Translations& t) { return t.records().receive().completed(); }, u"Received"_s},
    {"KoRemainingAsEnglish", AppLocale::ko,
     [](const Translations& t) { return t.records().receive().remainingHours({.hours = 2}); }, u"2h remaining"_s},
    {"KoCharCountUnitWithoutBlank", AppLocale::ko,
     [](const Translations& t) { return t.home().clipboardCharCount({.count = 12, .firstLine = u"Hi"_s}); },
     u"Hi \u00B7 12자"_s},
    {"KoAcceptFailedShared", AppLocale::ko,
     [](const Translations& t) { return t.records().receive().acceptFailedReason({.reason = u"busy"_s}); },
     u"수락 실패: busy"_s},
    // Simplified Chinese
    {"ZhHansRemainingMinutesWithoutBlank", AppLocale::zhHans,
     [](const Translations& t) { return t.records().receive().remainingMinutes({.minutes = 5}); }, u"剩余 5分钟"_s},
    {"ZhHansCombinedFailure", AppLocale::zhHans,
     [](const Translations& t) { return t.home().combinedFailure({.fileError = u"a"_s, .textError = u"b"_s}); },
     u"a\uFF1Bb"_s},
    {"ZhHansLogsExported", AppLocale::zhHans,
     [](const Translations& t) { return t.desktopMe().logsExported({.path = u"/tmp/x.zip"_s}); },
     u"日志导出成功: /tmp/x.zip"_s},
    {"ZhHansCharCount", AppLocale::zhHans,
     [](const Translations& t) { return t.home().clipboardCharCount({.count = 12, .firstLine = u"你好"_s}); },
     u"你好 \u00B7 12 字"_s},
    // Traditional Chinese
    {"ZhHantRemainingMinutesWithBlanks", AppLocale::zhHant,
     [](const Translations& t) { return t.records().receive().remainingMinutes({.minutes = 5}); }, u"剩餘 5 分鐘"_s},
    {"ZhHantViewAll", AppLocale::zhHant,
     [](const Translations& t) { return t.transferPreview().viewAll({.count = 4}); }, u"查看全部 +4"_s},
    {"ZhHantItemCountBeginsWithCount", AppLocale::zhHant,
     [](const Translations& t) { return t.desktopShell().itemCountAndSize({.count = 3, .size = kFileSize}); },
     u"3 項 \u00B7 1 MB"_s},
    {"ZhHantAcceptFailedReason", AppLocale::zhHant,
     [](const Translations& t) { return t.records().receive().acceptFailedReason({.reason = u"busy"_s}); },
     u"接受失敗：busy"_s},
    {"ZhHantPromptAcceptFailed", AppLocale::zhHant,
     [](const Translations& t) {
         // A different key from the records().receive().acceptFailedReason() of the row above,
         // with its own wording in Traditional Chinese. The two rows together keep the keys from
         // being merged into one text; in both, the full-width colon is followed directly by the
         // reason.
         return t.entry(i18n::Key::receive_acceptFailed)({{u"reason"_s, u"busy"_s}});
     },
     u"同意接收失敗：busy"_s},
    {"ZhHantCombinedFailureAsEnglish", AppLocale::zhHant,
     [](const Translations& t) { return t.home().combinedFailure({.fileError = u"a"_s, .textError = u"b"_s}); },
     u"a; b"_s},
};

// The prefix becomes part of the test names, so a filter such as Languages/LanguageTextTest.* runs
// just these rows.
INSTANTIATE_TEST_SUITE_P(Languages, LanguageTextTest, ::testing::ValuesIn(kTextCases), pelu::test::CaseName());

} // namespace
} // namespace pelu
