#pragma once

#include "i18n/locale_settings.h"

#include <QObject>
#include <QString>

namespace pelu::test {

// Lets a QML test make a language current by its tag, as a change of the system's preferred
// languages would; the test waits for `I18n.locale` to follow.
class LocaleSwitch : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void select(const QString& tag)
    {
        for (AppLocale locale : AppLocaleUtils::instance().locales()) {
            if (languageTag(locale) == tag)
                LocaleSettings::instance().setLocale(locale);
        }
    }
};

} // namespace pelu::test
