#pragma once

#include "i18n/app_locale.h"
#include "i18n/qml_translation_sections.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace pelu {

class LocaleSettings;

// The catalogue for QML (`import Pelu.I18n`):
//
//   text: I18n.desktopShell.accepted
//   text: I18n.desktopTransfer.sentItemsTo({count: 3, name: deviceName})
//   text: I18n.records.receive.remainingHours({hours: 2})
//
// It follows the current language: when the language changes, every binding that read a section
// is evaluated again.
class QmlTranslations : public pelu::i18n::QmlTranslationSections {
    Q_OBJECT
    QML_NAMED_ELEMENT(I18n)
    QML_SINGLETON
    // The current language's tag ("en", "de", "pt-BR", "zh-Hans").
    Q_PROPERTY(QString locale READ locale NOTIFY languageChanged)

public:
    explicit QmlTranslations(LocaleSettings& settings, QObject* parent = nullptr);

    // The instance over `LocaleSettings::instance()`, owned by C++.
    static QmlTranslations* instance();
    static QmlTranslations* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    QString locale() const;

private:
    LocaleSettings& settings_;
};

} // namespace pelu
