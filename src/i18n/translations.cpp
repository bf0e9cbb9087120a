/*
 * Resolves a key to a text by trying the language's own table first and the English one second.
 * `entry` ends in a shared empty entry and so has something to return even for a key without text,
 * while `operator[]` gives nullptr when neither table has the key path. The English data is read
 * once and shared by the catalogues.
 */
#include "i18n/translations.h"

#include "i18n/locale_settings.h"

namespace pelu {
namespace {

const i18n::TextEntry& emptyEntry()
{
    // A key that is not a function parses without fail, so the result can be dereferenced
    // unchecked.
    static const i18n::TextEntry entry = *i18n::TextEntry::parse(QString(), i18n::KeyInfo{"", {}, false});
    return entry;
}

} // namespace

std::shared_ptr<const i18n::CatalogueData> Translations::englishData()
{
    static const std::shared_ptr<const i18n::CatalogueData> data =
        i18n::readCatalogue(AppLocale::en, i18n::loadBundledCatalogue(AppLocale::en));
    return data;
}

Translations::Translations() : Translations(AppLocale::en, englishData()) {}

Translations::Translations(AppLocale locale, std::shared_ptr<const i18n::CatalogueData> own)
    : i18n::TranslationSections(*this), own_(std::move(own)), english_(englishData())
{
    // `entry` and the lookup dereference this pointer without a check, so a null argument is
    // replaced here.
    if (!own_)
        own_ = std::make_shared<const i18n::CatalogueData>();
    meta_.locale = locale;
    // Holding the shared data instead of `this` keeps a copied lookup usable after the catalogue
    // is gone.
    meta_.lookup = [data = own_](QStringView keyPath) -> const i18n::TextEntry* {
        const std::optional<i18n::Key> key = i18n::findKey(keyPath);
        return key ? data->entry(*key) : nullptr;
    };
}

Translations::~Translations() = default;

const i18n::TextEntry* Translations::operator[](QStringView keyPath) const
{
    if (const i18n::TextEntry* own = meta_.lookup(keyPath))
        return own;
    const std::optional<i18n::Key> key = i18n::findKey(keyPath);
    return key ? english_->entry(*key) : nullptr;
}

const i18n::TextEntry& Translations::entry(i18n::Key key) const
{
    if (const i18n::TextEntry* own = own_->entry(key))
        return *own;
    if (const i18n::TextEntry* english = english_->entry(key))
        return *english;
    return emptyEntry();
}

const Translations& t()
{
    return LocaleSettings::instance().current();
}

std::unique_ptr<Translations> buildSync(AppLocale locale)
{
    if (locale == AppLocale::en)
        return std::make_unique<Translations>();
    return std::make_unique<Translations>(locale, i18n::readCatalogue(locale, i18n::loadBundledCatalogue(locale)));
}

} // namespace pelu
