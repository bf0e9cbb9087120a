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

#include <map>

using namespace Qt::StringLiterals;

namespace pelu {
namespace {

struct ManifestKey {
    QString path;
    bool isFunction = false;
    QStringList args;
    QStringList kinds;
};

QJsonDocument readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString() << ": " << error.errorString().toStdString();
    return document;
}

const std::vector<ManifestKey>& manifest()
{
    static const std::vector<ManifestKey> keys = [] {
        std::vector<ManifestKey> result;
        const QJsonArray array = readResource(u":/pelu/i18n/keys.json"_s).object().value(u"keys").toArray();
        for (const QJsonValue& value : array) {
            ManifestKey key;
            key.path = value.toObject().value(u"path").toString();
            const QJsonValue args = value.toObject().value(u"args");
            key.isFunction = args.isArray();
            for (const QJsonValue& arg : args.toArray()) {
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
    static const QRegularExpression pattern(u"\\{([A-Za-z_][A-Za-z0-9_]*)\\}"_s);
    QStringList names;
    for (const QRegularExpressionMatch& match : pattern.globalMatch(text))
        names.append(match.captured(1));
    return names;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

TEST(KeyManifest, Has420KeysOf68Functions)
{
    const auto& keys = manifest();
    ASSERT_EQ(keys.size(), 420u);
    QSet<QString> paths;
    int functions = 0;
    for (const ManifestKey& key : keys) {
        EXPECT_FALSE(paths.contains(key.path)) << "repeated " << key.path.toStdString();
        paths.insert(key.path);
        if (key.isFunction) {
            ++functions;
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
    ASSERT_EQ(static_cast<int>(keys.size()), i18n::kKeyCount);
    EXPECT_EQ(i18n::kFunctionKeyCount, 68);
    for (int i = 0; i < i18n::kKeyCount; ++i) {
        const i18n::KeyInfo& info = i18n::keyInfo(i);
        EXPECT_EQ(QString::fromLatin1(info.path), keys[i].path);
        EXPECT_EQ(info.isFunction, keys[i].isFunction) << info.path;
        QStringList args;
        for (const i18n::ArgInfo& arg : info.args)
            args.append(QString::fromLatin1(arg.name));
        EXPECT_EQ(args, keys[i].args) << info.path;
        EXPECT_EQ(i18n::findKey(keys[i].path), static_cast<i18n::Key>(i)) << info.path;
    }
}

TEST(EnglishCatalogue, HasExactlyTheManifestKeys)
{
    const QJsonObject english = readResource(u":/pelu/i18n/en.json"_s).object();
    std::map<QString, const ManifestKey*> byPath;
    for (const ManifestKey& key : manifest())
        byPath[key.path] = &key;

    EXPECT_EQ(english.size(), 420);
    int functions = 0;
    for (auto it = english.constBegin(); it != english.constEnd(); ++it) {
        const auto found = byPath.find(it.key());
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
            EXPECT_EQ(sorted(used), sorted(key.args)) << it.key().toStdString() << ": " << text.toStdString();
        } else {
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
    const auto data = i18n::CatalogueData::parse(file.readAll(), &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    EXPECT_EQ(data->keyCount(), 420);
}

class LanguageFileTest : public ::testing::TestWithParam<AppLocale> {};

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
    i18n::CatalogueData::parse(file.readAll(), &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageFileTest,
                         ::testing::Values(AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::ja,
                                           AppLocale::ko, AppLocale::ptBr, AppLocale::zhHans, AppLocale::zhHant),
                         [](const auto& info) { return std::string(appLocaleInfo(info.param).name); });

// With a further language's file empty, its catalogue answers every key in English.
TEST(BundledCatalogues, EveryLanguageAnswersEveryKey)
{
    for (AppLocale locale : AppLocaleUtils::instance().locales()) {
        const auto catalogue = buildSync(locale);
        ASSERT_EQ(catalogue->locale(), locale);
        for (int i = 0; i < i18n::kKeyCount; ++i) {
            const i18n::Key key = static_cast<i18n::Key>(i);
            EXPECT_FALSE(catalogue->entry(key).text().isEmpty())
                << languageTag(locale).toStdString() << " " << i18n::keyInfo(key).path;
            EXPECT_EQ(catalogue->entry(key).isFunction(), i18n::keyInfo(key).isFunction);
        }
    }
}

} // namespace
} // namespace pelu
