/*
 * Switches the locale and checks that the application font gains the matching CJK family after its
 * base family, and loses it again for German. The font is process-wide, so the fixture saves and
 * restores it.
 */
#include "controls/theme/language_font.h"
#include "i18n/locale_settings.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace pelu {
namespace {

class LanguageFontTest : public ::testing::Test {
protected:
    void SetUp() override { _base = QGuiApplication::font(); }
    void TearDown() override { QGuiApplication::setFont(_base); }

    QFont _base;
};

TEST_F(LanguageFontTest, AddsTheLanguagesFaceAndDropsItAgain)
{
    LocaleSettings settings;
    settings.setCatalogueLoader([](AppLocale) { return QByteArray("{}"); });
    LanguageFont::follow(settings);
    const QStringList base = QGuiApplication::font().families();
    ASSERT_EQ(base.size(), 1);

    // Going straight from one CJK locale to the next also proves that the previous face is
    // replaced, not accumulated.
    for (AppLocale locale : {AppLocale::zhHant, AppLocale::ja, AppLocale::ko, AppLocale::zhHans}) {
        QCoro::waitFor(settings.setLocale(locale));
        const QString face = LanguageFont::cjkFamily(locale);
        // Without the face installed, the font must stay at its base families.
        if (!QFontDatabase::hasFamily(face)) {
            EXPECT_EQ(QGuiApplication::font().families(), base) << face.toStdString();
            continue;
        }
        EXPECT_EQ(QGuiApplication::font().families(), base + QStringList{face});
    }
    QCoro::waitFor(settings.setLocale(AppLocale::de));
    EXPECT_EQ(QGuiApplication::font().families(), base);
}

} // namespace
} // namespace pelu
