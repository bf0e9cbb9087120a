#pragma once

#include "i18n/app_locale.h"

#include <QByteArray>

namespace pelu::test {

// A small German catalogue: a fixed text, two text functions, nothing else.
inline QByteArray germanFixture()
{
    return QByteArray(R"({
  "app.title": "Pelu Dateiübertragung",
  "desktopShell.accepted": "Übertragung angenommen",
  "desktopShell.pendingCount": "{count} ausstehend",
  "desktopTransfer.sentItemsTo": "{count} Element(e) an {name} gesendet"
})");
}

inline QByteArray japaneseFixture()
{
    return QByteArray(R"({
  "app.title": "Peluファイル転送",
  "desktopShell.accepted": "転送を承認しました"
})");
}

// Further languages from the fixtures above; every other language is empty.
inline QByteArray fixtureLoader(AppLocale locale)
{
    switch (locale) {
    case AppLocale::de: return germanFixture();
    case AppLocale::ja: return japaneseFixture();
    default: return QByteArray("{}");
    }
}

} // namespace pelu::test
