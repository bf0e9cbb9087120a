/*
 * Turns the JSON file of one language into a table of texts indexed by key. Bad input costs texts
 * and raises no error: a file that cannot be opened gives empty bytes, which parse to a catalogue
 * without entries, and readCatalogue logs what was dropped.
 */
#include "i18n/catalogue_data.h"

#include "i18n/i18n_log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace pelu::i18n {

Q_LOGGING_CATEGORY(lcI18n, "pelu.i18n")

std::shared_ptr<const CatalogueData> CatalogueData::parse(const QByteArray& json, QStringList* problems)
{
    auto data = std::make_shared<CatalogueData>();
    const auto report = [problems](const QString& problem) {
        if (problems)
            problems->append(problem);
    };

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Valid JSON such as [] passes the parser, so the object test is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        report(QStringLiteral("not a JSON object: %1").arg(error.errorString()));
        return data;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const std::optional<Key> key = findKey(it.key());
        if (!key) {
            report(QStringLiteral("%1: no such key").arg(it.key()));
            continue;
        }
        if (!it.value().isString()) {
            report(QStringLiteral("%1: not a text").arg(it.key()));
            continue;
        }
        QString problem;
        std::optional<TextEntry> entry = TextEntry::parse(it.value().toString(), keyInfo(*key), &problem);
        if (!entry) {
            report(QStringLiteral("%1: %2").arg(it.key(), problem));
            continue;
        }
        // Only accepted texts are counted. A file with one good text, one unknown key and one
        // number gives a count of 1 and two problems.
        data->entries_[static_cast<int>(*key)] = std::move(entry);
        ++data->count_;
    }
    return data;
}

const TextEntry* CatalogueData::entry(Key key) const
{
    const auto& slot = entries_[static_cast<int>(key)];
    // The pointer refers into this catalogue's own table, so it must not outlive the catalogue.
    return slot ? &*slot : nullptr;
}

QByteArray loadBundledCatalogue(AppLocale locale)
{
    // The file is named by tag, not by enum name: ptBr reads pt-BR.json.
    QFile file(QStringLiteral(":/pelu/i18n/%1.json").arg(languageTag(locale)));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcI18n) << "no catalogue for" << languageTag(locale);
        return {};
    }
    return file.readAll();
}

std::shared_ptr<const CatalogueData> readCatalogue(AppLocale locale, const QByteArray& json)
{
    QStringList problems;
    auto data = CatalogueData::parse(json, &problems);
    for (const QString& problem : problems)
        qCWarning(lcI18n).noquote() << languageTag(locale) << "catalogue:" << problem;
    return data;
}

} // namespace pelu::i18n
