#pragma once

#include "i18n/app_locale.h"
#include "i18n/translation_keys.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pelu::i18n {

// The texts of one language, indexed by key. A language may lack keys; it never has a key that
// the key table lacks.
class CatalogueData {
public:
    // No texts: every key is lacking.
    CatalogueData() : entries_(kKeyCount) {}

    // Reads a language file: one JSON object from key path to text. Unknown key paths, values that
    // are not texts and text functions whose placeholders differ from their arguments are left out
    // and reported in `problems`.
    static std::shared_ptr<const CatalogueData> parse(const QByteArray& json, QStringList* problems = nullptr);

    // The entry of `key`, or nullptr when this language lacks it.
    const TextEntry* entry(Key key) const;
    int keyCount() const { return count_; }

private:
    std::vector<std::optional<TextEntry>> entries_;
    int count_ = 0;
};

// The language file compiled into the program (":/pelu/i18n/<tag>.json").
QByteArray loadBundledCatalogue(AppLocale locale);

// Parses the language file of `locale`, writing each problem found as a warning.
std::shared_ptr<const CatalogueData> readCatalogue(AppLocale locale, const QByteArray& json);

} // namespace pelu::i18n
