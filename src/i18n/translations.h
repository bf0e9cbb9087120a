#pragma once

// The text catalogue. Code reads texts by section and key:
//
//   pelu::t().desktopShell().accepted()                                   -> "Transfer accepted"
//   pelu::t().desktopTransfer().sentItemsTo({.count = 3, .name = device}) -> "Sent 3 item(s) to …"
//   pelu::t().records().receive().remainingHours({.hours = 2})            -> "2h remaining"
//
// Arguments are named with designated initializers, in the order of the key manifest
// (alphabetical). A key or an argument name that does not exist, or a missing argument, does not
// compile. A key that the current language lacks gives its English text.

#include "i18n/app_locale.h"
#include "i18n/catalogue_data.h"
#include "i18n/text_entry.h"
#include "i18n/translation_keys.h"
#include "i18n/translation_sections.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <initializer_list>
#include <memory>

namespace pelu {

// The metadata of one catalogue: its language and its key-path lookup.
struct TranslationMetadata {
    AppLocale locale = AppLocale::en;
    std::function<const i18n::TextEntry*(QStringView keyPath)> lookup;
};

// The catalogue of one language. Sections are made on first read and kept, so reading a section
// twice gives the same object. Catalogues are not copied or moved.
class Translations : public i18n::TranslationSections {
public:
    // The English catalogue.
    Translations();
    // The catalogue of `locale` over its own texts; keys that `own` lacks fall back to English.
    Translations(AppLocale locale, std::shared_ptr<const i18n::CatalogueData> own);
    ~Translations();

    AppLocale locale() const { return meta_.locale; }
    const TranslationMetadata& meta() const { return meta_; }

    // The key path's value ("app.title"): this language's own, else the English one; nullptr for a
    // path that no catalogue has. `meta().lookup` answers from this language's own table only.
    const i18n::TextEntry* operator[](QStringView keyPath) const;

    // The entry of `key`: this language's own, or the English one.
    const i18n::TextEntry& entry(i18n::Key key) const;
    // A fixed text, with fallback to English.
    QString text(i18n::Key key) const { return entry(key).text(); }
    // A text function with its argument values in declaration order, with fallback to English.
    QString format(i18n::Key key, std::initializer_list<QString> values) const { return entry(key).format(values); }

    // The English texts compiled into the program, read once.
    static std::shared_ptr<const i18n::CatalogueData> englishData();

private:
    std::shared_ptr<const i18n::CatalogueData> own_;
    std::shared_ptr<const i18n::CatalogueData> english_;
    TranslationMetadata meta_;
};

// The current catalogue for code without a screen: the built catalogue of
// `LocaleSettings::instance().currentLocale()`, English until a language was made current.
// A text read here and kept stays in the language it was read in.
const Translations& t();

// Builds the catalogue of `locale` at once from the texts compiled into the program.
std::unique_ptr<Translations> buildSync(AppLocale locale);

} // namespace pelu
