// Checks the language files and the key manifest as they are compiled into the program.
#include "i18n/app_locale.h"
#include "i18n/translations.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelu {
namespace {

// One row of keys.json. args and kinds run in parallel, one entry per argument, and both stay
// empty for a plain text.
struct ManifestKey {
    QString path;
    bool isFunction = false;
    QStringList args;
    QStringList kinds;
};

// Problems are recorded as test failures and not thrown. The caller then gets an empty document,
// whose object has no keys, so callers check a size or emptiness before they rely on their loops.
QJsonDocument readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // ADD_FAILURE and not ASSERT_TRUE, because a fatal assertion cannot be used in a function
        // that returns a value.
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString() << ": " << error.errorString().toStdString();
    return document;
}

// Read on first use and kept to the end of the program. Tests store pointers to its elements in
// maps, so the vector must not change after it is built.
const std::vector<ManifestKey>& manifest()
{
    static const std::vector<ManifestKey> keys = [] {
        std::vector<ManifestKey> result;
        const QJsonArray array = readResource(u":/pelu/i18n/keys.json"_s).object().value(u"keys").toArray();
        for (const QJsonValue& value : array) {
            ManifestKey key;
            key.path = value.toObject().value(u"path").toString();
            const QJsonValue args = value.toObject().value(u"args");
            // The presence of an args array marks a function. Without the member the value is
            // undefined and the key is a plain text; an empty array would still count as a
            // function and fail the check in the manifest test.
            key.isFunction = args.isArray();
            for (const QJsonValue& arg : args.toArray()) {
                // Each argument is a pair of name and kind. A missing second element reads as an
                // empty kind, which the manifest test refuses.
                key.args.append(arg.toArray().at(0).toString());
                key.kinds.append(arg.toArray().at(1).toString());
            }
            result.push_back(key);
        }
        return result;
    }();
    return keys;
}

// Placeholder names in the order they appear.
QStringList placeholders(const QString& text)
{
    // Takes the name without its braces: "{count} of {total}" gives count, total. A name starting
    // with a digit, as in "{0}", does not match. Repeated names are kept, so comparisons notice a
    // placeholder used twice.
    static const QRegularExpression pattern(u"\\{([A-Za-z_][A-Za-z0-9_]*)\\}"_s);
    QStringList names;
    for (const QRegularExpressionMatch& match : pattern.globalMatch(text))
        names.append(match.captured(1));
    return names;
}

// Works on its own copy. Comparing two sorted lists ignores the order but still counts repeats.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

TEST(KeyManifest, Has422KeysOf68Functions)
{
    const auto& keys = manifest();
    // The totals 422 and 68 are fixed here and in the tests below, so adding or removing a key
    // means changing them together.
    ASSERT_EQ(keys.size(), 422u);
    QSet<QString> paths;
    int functions = 0;
    for (const ManifestKey& key : keys) {
        EXPECT_FALSE(paths.contains(key.path)) << "repeated " << key.path.toStdString();
        paths.insert(key.path);
        if (key.isFunction) {
            ++functions;
            // A function must have at least one argument; otherwise it would belong among the
            // plain texts.
            EXPECT_FALSE(key.args.isEmpty()) << key.path.toStdString();
            for (const QString& kind : key.kinds)
                EXPECT_TRUE(kind == u"int" || kind == u"text" || kind == u"any") << key.path.toStdString();
        }
    }
    EXPECT_EQ(functions, 68);
}

// The generated key table is the one the runtime uses; it must be the manifest, row by row.
TEST(KeyManifest, GeneratedTableMatches)
{
    const auto& keys = manifest();
    // Fatal, since the loop below indexes the manifest up to kKeyCount.
    ASSERT_EQ(static_cast<int>(keys.size()), i18n::kKeyCount);
    EXPECT_EQ(i18n::kFunctionKeyCount, 68);
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        const i18n::KeyInfo& info = i18n::keyInfo(i);
        EXPECT_EQ(QString::fromLatin1(info.path), keys[i].path);
        EXPECT_EQ(info.isFunction, keys[i].isFunction) << info.path;
        QStringList args;
        // Only the argument names are compared, in order, because the order is part of the row.
        for (const i18n::ArgInfo& arg : info.args)
            args.append(QString::fromLatin1(arg.name));
        EXPECT_EQ(args, keys[i].args) << info.path;
        // Looking a path up must lead back to its own row number: the enum values of Key are the
        // positions in the table.
        EXPECT_EQ(i18n::findKey(keys[i].path), static_cast<i18n::Key>(i)) << info.path;
    }
}

// Compares in both directions: each English entry must be in the manifest, and each manifest key
// must be in the English file. One direction alone would miss either an extra or a lacking key.
TEST(EnglishCatalogue, HasExactlyTheManifestKeys)
{
    const QJsonObject english = readResource(u":/pelu/i18n/en.json"_s).object();
    std::map<QString, const ManifestKey*> byPath;
    for (const ManifestKey& key : manifest())
        byPath[key.path] = &key;

    EXPECT_EQ(english.size(), 422);
    int functions = 0;
    for (auto it = english.constBegin(); it != english.constEnd(); ++it) {
        const auto found = byPath.find(it.key());
        // Goes on after an unknown key, so one run reports all of them.
        if (found == byPath.end()) {
            ADD_FAILURE() << "English key not in the manifest: " << it.key().toStdString();
            continue;
        }
        ASSERT_TRUE(it.value().isString()) << it.key().toStdString();
        const QString text = it.value().toString();
        EXPECT_FALSE(text.isEmpty()) << it.key().toStdString();
        const ManifestKey& key = *found->second;
        if (key.isFunction) {
            ++functions;
            const QStringList used = placeholders(text);
            // Order is free here, but each argument must occur exactly as often as the manifest
            // lists it. For args a, b the text "{b} {a}" passes, while "{a} {a} {b}" fails.
            EXPECT_EQ(sorted(used), sorted(key.args)) << it.key().toStdString() << ": " << text.toStdString();
        } else {
            // A placeholder in a plain text would never be filled in, since the key takes no
            // arguments.
            EXPECT_TRUE(placeholders(text).isEmpty()) << it.key().toStdString();
        }
    }
    for (const ManifestKey& key : manifest())
        EXPECT_TRUE(english.contains(key.path)) << "English lacks " << key.path.toStdString();
    EXPECT_EQ(functions, 68);

    // The runtime reads every English entry without a problem.
    QFile file(u":/pelu/i18n/en.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList problems;
    // The parser gets the raw bytes and reports trouble through the list, so an empty list
    // together with the full key count shows that no entry was dropped.
    const auto data = i18n::CatalogueData::parse(file.readAll(), &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    EXPECT_EQ(data->keyCount(), 422);
}

class LanguageFileTest : public ::testing::TestWithParam<AppLocale> {};

// A language may lack keys but may not add any, and its functions must use the manifest's
// arguments in whatever order. English runs through the same checks as the other languages.
TEST_P(LanguageFileTest, HasNoKeyThatEnglishLacks)
{
    const QString path = u":/pelu/i18n/%1.json"_s.arg(languageTag(GetParam()));
    const QJsonDocument document = readResource(path);
    ASSERT_TRUE(document.isObject()) << path.toStdString();
    const QJsonObject english = readResource(u":/pelu/i18n/en.json"_s).object();
    std::map<QString, const ManifestKey*> byPath;
    for (const ManifestKey& key : manifest())
        byPath[key.path] = &key;

    const QJsonObject language = document.object();
    for (auto it = language.constBegin(); it != language.constEnd(); ++it) {
        EXPECT_TRUE(english.contains(it.key())) << path.toStdString() << ": " << it.key().toStdString();
        const auto found = byPath.find(it.key());
        // The missing key has already been reported through the English file, and without a
        // manifest row there are no arguments to compare.
        if (found == byPath.end())
            continue;
        ASSERT_TRUE(it.value().isString()) << it.key().toStdString();
        const QStringList used = placeholders(it.value().toString());
        if (found->second->isFunction) {
            EXPECT_EQ(sorted(used), sorted(found->second->args))
                << path.toStdString() << ": " << it.key().toStdString();
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList problems;
    // Only the problem list matters here; the key counts of the further languages are checked from
    // kLanguageFacts.
    i18n::CatalogueData::parse(file.readAll(), &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// The suffix comes from the locale's name and not from its tag, because test names may not contain
// the hyphen of a tag such as pt-BR.
INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageFileTest,
                         ::testing::Values(AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::ja,
                                           AppLocale::ko, AppLocale::ptBr, AppLocale::zhHans, AppLocale::zhHant),
                         [](const auto& c) { return std::string(appLocaleInfo(c.param).name); });

// ---- the eight further languages ----

// The keys that every further language except Simplified Chinese lacks.
bool lackedBySeven(const QString& path)
{
    // Covers one whole section and three single keys, 24 manifest keys in all. That is the gap
    // between the 422 keys of Simplified Chinese and the 398 of the others.
    return path.startsWith(u"transferDetail."_s) || path == u"transferPreview.browseAfterTransfer"_s ||
        path == u"transferPreview.moreFiles"_s || path == u"transferPreview.moreFolders"_s;
}

// Expected figures for one language file. The rows fill them by position, so the order of the
// fields must not change without the rows.
struct LanguageFacts {
    AppLocale locale;
    // All keys in the file, those with arguments included; the plain texts are the difference, for
    // German 398 - 66 = 332.
    int keys;
    int withArguments;
    int equalPlain;         // plain texts identical to English
    int equalWithArguments; // texts with arguments identical to English
    const char* title;
    int distinctWithArguments; // different texts among the texts with arguments
    int sharedPlainTexts;      // plain texts that serve more than one key
    int sharedPlainKeys;       // keys served by those texts
    // Keys whose text names the product; empty: not stated.
    std::vector<const char*> namingProduct;
};

// The shared starting list, which with and without adapt for single languages. It has to stand
// before kLanguageFacts, because globals in one source file are initialized in the order they are
// written.
const std::vector<const char*> kFifteenNamingKeys = {"app.title",
                                                     "assetPicker.viewingLimitedAssetsTip",
                                                     "assetPicker.accessAllTip",
                                                     "assetPicker.permissionDeniedMessage",
                                                     "assetPicker.permissionRestrictedMessage",
                                                     "me.appearanceDescription",
                                                     "me.shareText",
                                                     "me.aboutIntro",
                                                     "me.faqNoDeviceA",
                                                     "me.faqSpeedA",
                                                     "me.faqGalleryA",
                                                     "desktopMe.faqNoDeviceA",
                                                     "desktopMe.shareAppSubtitle",
                                                     "records.receive.galleryStoredInApp",
                                                     "records.receive.galleryPermissionMessage"};

// Takes the list by value, so the shared list stays as it is.
std::vector<const char*> with(std::vector<const char*> keys, const char* extra)
{
    keys.push_back(extra);
    return keys;
}

std::vector<const char*> without(std::vector<const char*> keys, const char* gone)
{
    // Compares the characters through string_view; comparing the two pointers would depend on
    // where the literals are stored. A key that is not in the list changes nothing.
    std::erase_if(keys, [gone](const char* key) { return std::string_view(key) == gone; });
    return keys;
}

// The last two numbers of a row belong together: each shared text serves at least two keys. German
// has 33 texts for 66 keys, so exactly two each; Spanish has 34 for 69, so one text serves three.
// Any edit to a language file can move several of these figures at once.
const LanguageFacts kLanguageFacts[] = {
    {AppLocale::de, 398, 66, 9, 1, "Pelu Dateiübertragung", 55, 33, 66, {}},
    {AppLocale::es, 398, 66, 11, 6, "Pelu Transferencia", 56, 34, 69, {}},
    {AppLocale::fr, 398, 66, 10, 2, "Pelu Transfert", 55, 36, 72, {}},
    {AppLocale::ja, 398, 66, 4, 20, "Peluファイル転送", 60, 42, 85, with(kFifteenNamingKeys, "me.aboutWhatTitle")},
    {AppLocale::ko, 398, 66, 28, 21, "Pelu 파일 전송", 56, 40, 82, with(kFifteenNamingKeys, "me.aboutWhatTitle")},
    {AppLocale::ptBr, 398, 66, 7, 1, "Pelu Transferência", 58, 34, 69, kFifteenNamingKeys},
    {AppLocale::zhHans, 422, 68, 2, 0, "Pelu互传", 58, 44, 91,
     without(kFifteenNamingKeys, "desktopMe.shareAppSubtitle")},
    {AppLocale::zhHant, 398, 66, 2, 1, "Pelu互傳", 58, 42, 86, kFifteenNamingKeys},
};

class LanguageFactsTest : public ::testing::TestWithParam<LanguageFacts> {
protected:
    void SetUp() override
    {
        const QString path = u":/pelu/i18n/%1.json"_s.arg(languageTag(GetParam().locale));
        _texts = readResource(path).object();
        _english = readResource(u":/pelu/i18n/en.json"_s).object();
        // Stops the test before its body, since loops over an empty object would check nothing.
        ASSERT_FALSE(_texts.isEmpty()) << path.toStdString();
    }

    // The path must be in the manifest, as the element found is used directly. LanguageFileTest
    // and the English test hold the language files to those keys.
    bool isFunction(const QString& path) const
    {
        const auto& keys = manifest();
        return std::ranges::find_if(keys, [&](const ManifestKey& key) { return key.path == path; })->isFunction;
    }

    QJsonObject _texts;
    QJsonObject _english;
};

TEST_P(LanguageFactsTest, CountsAndTitle)
{
    const LanguageFacts& facts = GetParam();
    int withArguments = 0;
    // Adds 1 for each key that takes arguments. Simplified Chinese has 68 and the others 66, so
    // two of the 24 lacking keys are functions.
    for (auto it = _texts.constBegin(); it != _texts.constEnd(); ++it)
        withArguments += isFunction(it.key()) ? 1 : 0;
    EXPECT_EQ(_texts.size(), facts.keys);
    EXPECT_EQ(withArguments, facts.withArguments);
    EXPECT_EQ(_texts.value(u"app.title").toString(), QString::fromUtf8(facts.title));
}

TEST_P(LanguageFactsTest, LacksExactlyTheListedKeys)
{
    const bool lacksTheSeven = GetParam().locale != AppLocale::zhHans;
    int lacking = 0;
    for (const ManifestKey& key : manifest()) {
        const bool expectLacking = lacksTheSeven && lackedBySeven(key.path);
        // Fails both ways: when a key expected to be lacking has been translated, and when another
        // key has gone missing.
        EXPECT_EQ(!_texts.contains(key.path), expectLacking) << key.path.toStdString();
        lacking += expectLacking ? 1 : 0;
    }
    // Counts the keys that lackedBySeven picks from the manifest, so renaming one of them there is
    // noticed even if the files agree.
    EXPECT_EQ(lacking, lacksTheSeven ? 24 : 0);
}

// Every text with arguments uses the English arguments, each once, in the English order.
TEST_P(LanguageFactsTest, ArgumentsInTheEnglishOrder)
{
    for (auto it = _texts.constBegin(); it != _texts.constEnd(); ++it) {
        const QStringList english = placeholders(_english.value(it.key()).toString());
        if (isFunction(it.key())) {
            // The lists are compared unsorted, which is stricter than the check in
            // LanguageFileTest: a translation that swaps two placeholders fails here.
            EXPECT_EQ(placeholders(it.value().toString()), english) << it.key().toStdString();
        } else {
            EXPECT_TRUE(placeholders(it.value().toString()).isEmpty()) << it.key().toStdString();
        }
    }
}

TEST_P(LanguageFactsTest, TextsEqualToEnglish)
{
    int plain = 0;
    int withArguments = 0;
    QStringList equal;
    for (auto it = _texts.constBegin(); it != _texts.constEnd(); ++it) {
        // Exact comparison of the texts; a difference in case or punctuation already counts as
        // translated.
        if (it.value() != _english.value(it.key()))
            continue;
        (isFunction(it.key()) ? withArguments : plain) += 1;
        // Both kinds go into one list, which serves only the failure messages and shows which
        // texts became equal to English.
        equal.append(it.key());
    }
    EXPECT_EQ(plain, GetParam().equalPlain) << equal.join(u", "_s).toStdString();
    EXPECT_EQ(withArguments, GetParam().equalWithArguments) << equal.join(u", "_s).toStdString();
}

TEST_P(LanguageFactsTest, SharedTexts)
{
    const LanguageFacts& facts = GetParam();
    // A set, so equal texts count once: the 66 German texts with arguments leave 55 different
    // ones.
    QSet<QString> functionTexts;
    // Groups the plain keys by their text; every group with two or more keys is a shared text.
    std::map<QString, QStringList> keysByPlainText;
    for (auto it = _texts.constBegin(); it != _texts.constEnd(); ++it) {
        if (isFunction(it.key())) {
            functionTexts.insert(it.value().toString());
        } else {
            keysByPlainText[it.value().toString()].append(it.key());
        }
    }
    EXPECT_EQ(functionTexts.size(), facts.distinctWithArguments);
    int sharedTexts = 0;
    int sharedKeys = 0;
    QStringList shared;
    for (const auto& [text, keys] : keysByPlainText) {
        if (keys.size() < 2)
            continue;
        ++sharedTexts;
        // Counts all keys of the group, not just the repeats: a text used by three keys adds 1 to
        // the texts and 3 to the keys.
        sharedKeys += static_cast<int>(keys.size());
        shared.append(keys.join(u" = "_s));
    }
    EXPECT_EQ(sharedTexts, facts.sharedPlainTexts) << shared.join(u'\n').toStdString();
    EXPECT_EQ(sharedKeys, facts.sharedPlainKeys);
}

TEST_P(LanguageFactsTest, NamesTheProductInTheListedKeys)
{
    // An empty list means that no expectation is recorded, so the test is skipped; comparing would
    // demand that no text names the product.
    if (GetParam().namingProduct.empty())
        GTEST_SKIP() << "not stated for this language";
    QStringList expected;
    for (const char* key : GetParam().namingProduct)
        expected.append(QString::fromLatin1(key));
    QStringList naming;
    for (auto it = _texts.constBegin(); it != _texts.constEnd(); ++it)
        if (it.value().toString().contains(u"Pelu"_s))
            naming.append(it.key());
    // Both sides are sorted because the expected list is in the order written above, while the
    // file's keys come in the order of the JSON object.
    EXPECT_EQ(sorted(naming), sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(FurtherLanguages, LanguageFactsTest, ::testing::ValuesIn(kLanguageFacts),
                         [](const auto& c) { return std::string(appLocaleInfo(c.param.locale).name); });

// Every language answers every key, by section member and by key path, in its own text or in
// English where it lacks the key.
TEST(BundledCatalogues, EveryLanguageAnswersEveryKey)
{
    // Kept as the reference for the keys that another language lacks.
    const auto english = buildSync(AppLocale::en);
    for (AppLocale locale : AppLocaleUtils::instance().locales()) {
        const auto catalogue = buildSync(locale);
        ASSERT_EQ(catalogue->locale(), locale);
        for (int i = 0; i < i18n::kKeyCount; ++i) {
            const i18n::Key key = static_cast<i18n::Key>(i);
            const QString path = QString::fromLatin1(i18n::keyInfo(key).path);
            const std::string where = languageTag(locale).toStdString() + " " + path.toStdString();
            // Holds for lacking keys too, because the entry then carries the English text.
            EXPECT_FALSE(catalogue->entry(key).text().isEmpty()) << where;
            EXPECT_EQ(catalogue->entry(key).isFunction(), i18n::keyInfo(key).isFunction) << where;
            const i18n::TextEntry* byPath = (*catalogue)[path];
            // Fatal, since the pointer is read in the next lines.
            ASSERT_NE(byPath, nullptr) << where;
            EXPECT_EQ(byPath->text(), catalogue->entry(key).text()) << where;
            // The lookup tells whether the language has its own text for the path. Only without
            // one must the answer equal English, as for the transferDetail keys in German. Texts
            // of its own are not compared, because some are rightly the same as in English.
            if (!catalogue->meta().lookup(path)) {
                EXPECT_EQ(byPath->text(), english->entry(key).text()) << where;
            }
        }
    }
}

} // namespace
} // namespace pelu
