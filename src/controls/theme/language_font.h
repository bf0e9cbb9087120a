#pragma once

#include "i18n/app_locale.h"

#include <QString>

namespace pelu {

class LocaleSettings;

// Chinese, Japanese and Korean share the Han code points but each expects its own glyph forms,
// and the system's fallback picks one face for all of them. The application font therefore
// names the current language's CJK face right after its own family. Items made after a change
// of language use the new font.
class LanguageFont {
public:
    // The CJK face that suits `locale`, or an empty text for a language without one.
    static QString cjkFamily(AppLocale locale);

    // Sets the application font for the current language now and after every change.
    static void follow(LocaleSettings& settings);
    // Sets the application font for `locale` (the face is left out when it is not installed).
    static void apply(AppLocale locale);
};

} // namespace pelu
