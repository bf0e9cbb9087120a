/*
 * Tests LocaleSettings in three settings: language changes with a loader that counts its calls and
 * can be held up, the preferred list read from environment variables, and the process-wide t()
 * following the process-wide settings. In the first group the loader and the preferred list are
 * lambdas over the fixture, so a test steers them through _blocked, _gate and _preferred. Changes
 * are coroutines driven by QCoro::waitFor, which runs an event loop until the task ends and so
 * needs the application object from the environment header. The environment cases alter variables
 * of the whole process and put them back after each case.
 */
#include "case_name.h"
#include "fixture_catalogues.h"
#include "i18n/locale_settings.h"
#include "qt_app_environment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSemaphore>
#include <QSignalSpy>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace Qt::StringLiterals;

namespace pelu {
namespace {

// Settings over the fixture catalogues, counting how often each language is loaded.
class LocaleSettingsTest : public ::testing::Test {
protected:
    // Both lambdas capture this and read the members when they are called, so a test may set
    // _preferred or _blocked after construction and the next call sees the new value.
    LocaleSettingsTest()
    {
        // The count goes up before the wait, so loads() includes a load still held at the gate.
        // The loader runs off the test's thread: otherwise a blocked load would keep setLocale()
        // from returning and the test could never release it.
        _settings.setCatalogueLoader([this](AppLocale locale) {
            ++_loads[static_cast<int>(locale)];
            if (locale == _blocked)
                _gate.acquire();
            return test::fixtureLoader(locale);
        });
        _settings.setPreferredLocalesSource([this] { return _preferred; });
    }
    // A test that stops at a failed assertion before its own release would leave a load waiting;
    // the spare permits let it end. This body runs before any member is destroyed.
    ~LocaleSettingsTest() override { _gate.release(100); }

    int loads(AppLocale locale) const { return _loads[static_cast<int>(locale)].load(); }

    LocaleSettings _settings;
    QStringList _preferred;
    // Indexed by the enum's integer value, which must lie between 0 and kAppLocaleCount - 1.
    // Atomic because the loader and the test use it from different threads.
    std::atomic<int> _loads[kAppLocaleCount] = {};
    // The language whose loads wait at _gate; while empty it equals no locale and nothing waits.
    // Set it before starting the change, as the loader reads it on another thread.
    std::optional<AppLocale> _blocked;
    // Starts without permits, and each held load takes one.
    QSemaphore _gate;
};

TEST_F(LocaleSettingsTest, StartsInEnglishWithoutFollowing)
{
    EXPECT_EQ(_settings.currentLocale(), AppLocale::en);
    EXPECT_EQ(_settings.current().locale(), AppLocale::en);
    EXPECT_EQ(_settings.current().app().title(), u"Pelu Transfer"_s);
    EXPECT_FALSE(_settings.followsSystem());
    // English is present without any change having been awaited, while German stays null until
    // something asks for it.
    EXPECT_NE(_settings.catalogue(AppLocale::en), nullptr);
    EXPECT_EQ(_settings.catalogue(AppLocale::de), nullptr);
}

TEST_F(LocaleSettingsTest, UseDeviceLocaleChoosesFromPreferredList)
{
    // Italian matches no language on offer, so the choice moves on to de-DE and stops there; en-US
    // is never reached.
    _preferred = {u"it-IT"_s, u"de-DE"_s, u"en-US"_s};
    QSignalSpy changed(&_settings, &LocaleSettings::localeChanged);
    const AppLocale chosen = QCoro::waitFor(_settings.useDeviceLocale());
    EXPECT_EQ(chosen, AppLocale::de);
    EXPECT_EQ(_settings.currentLocale(), AppLocale::de);
    EXPECT_EQ(_settings.current().app().title(), u"Pelu Dateiübertragung"_s);
    // This title comes out in English while the one above is German: a missing translation is
    // replaced text by text, not by switching the whole catalogue.
    EXPECT_EQ(_settings.current().transferDetail().title(), u"Transfer details"_s);
    EXPECT_TRUE(_settings.followsSystem());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(LocaleSettingsTest, EnglishChoiceTurnsFollowingOn)
{
    _preferred = {u"en-GB"_s};
    EXPECT_EQ(QCoro::waitFor(_settings.useDeviceLocale()), AppLocale::en);
    EXPECT_TRUE(_settings.followsSystem());
    // English was current already, so following is the only thing that changes. Comparing
    // addresses shows that current() hands out the kept catalogue itself.
    EXPECT_EQ(&_settings.current(), _settings.catalogue(AppLocale::en));
}

TEST_F(LocaleSettingsTest, OverlappingChangesBuildOnce)
{
    _blocked = AppLocale::de;
    // QCoro tasks start running when called, so both changes are under way before either is
    // awaited, and the gate keeps the first from finishing early.
    QCoro::Task<> first = _settings.setLocale(AppLocale::de);
    QCoro::Task<> second = _settings.setLocale(AppLocale::de);
    EXPECT_TRUE(_settings.isBeingBuilt(AppLocale::de));
    EXPECT_EQ(_settings.currentLocale(), AppLocale::en); // not current before it is built
    EXPECT_EQ(_settings.current().locale(), AppLocale::en);
    // One permit serves both changes only because they share one load; a second load would wait
    // here for ever.
    _gate.release();
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    EXPECT_EQ(loads(AppLocale::de), 1);
    EXPECT_FALSE(_settings.isBeingBuilt(AppLocale::de));
    EXPECT_EQ(_settings.currentLocale(), AppLocale::de);
}

TEST_F(LocaleSettingsTest, LatestChangeWinsWhenAnEarlierOneFinishesLast)
{
    _blocked = AppLocale::de;
    QSignalSpy changed(&_settings, &LocaleSettings::localeChanged);
    QCoro::Task<> slow = _settings.setLocale(AppLocale::de);
    // German was asked for first but is held at the gate, so Japanese, asked for second, finishes
    // first.
    QCoro::waitFor(_settings.setLocale(AppLocale::ja));
    EXPECT_EQ(_settings.currentLocale(), AppLocale::ja);
    // Now the older change finishes last, and it must not displace the newer one.
    _gate.release();
    QCoro::waitFor(slow);
    EXPECT_EQ(_settings.currentLocale(), AppLocale::ja);
    EXPECT_EQ(_settings.current().app().title(), u"Peluファイル転送"_s);
    EXPECT_NE(_settings.catalogue(AppLocale::de), nullptr); // built and kept all the same
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<AppLocale>(), AppLocale::ja);
}

TEST_F(LocaleSettingsTest, BuiltCatalogueIsKept)
{
    QCoro::waitFor(_settings.setLocale(AppLocale::de));
    // These addresses are compared after going from German to English and back: an equal address
    // means neither the catalogue nor its section was rebuilt.
    const Translations* german = &_settings.current();
    const auto* section = &german->desktopShell();
    QCoro::waitFor(_settings.setLocale(AppLocale::en));
    QCoro::waitFor(_settings.setLocale(AppLocale::de));
    EXPECT_EQ(loads(AppLocale::de), 1);
    EXPECT_EQ(&_settings.current(), german);
    EXPECT_EQ(&_settings.current().desktopShell(), section);
}

TEST_F(LocaleSettingsTest, FollowsSystemChangesOnlyAfterTheFirstChoice)
{
    _preferred = {u"ja-JP"_s};
    QEvent localeChange(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
    QCoreApplication::processEvents();
    EXPECT_EQ(_settings.currentLocale(), AppLocale::en); // not following yet

    _preferred = {u"en-US"_s};
    // Turns following on while the language stays English, so the later switch can come only from
    // the event.
    QCoro::waitFor(_settings.useDeviceLocale());
    ASSERT_EQ(_settings.currentLocale(), AppLocale::en);

    // The event carries no locale, so the new list must be in place before it is sent for the
    // settings to read it.
    _preferred = {u"ja-JP"_s, u"en-US"_s};
    QSignalSpy changed(&_settings, &LocaleSettings::localeChanged);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
    // The switch may already be done when the catalogue was loaded before it was awaited.
    ASSERT_TRUE(!changed.isEmpty() || changed.wait(5000));
    EXPECT_EQ(_settings.currentLocale(), AppLocale::ja);
    EXPECT_EQ(_settings.current().desktopShell().accepted(), u"転送を承認しました"_s);
}

// ---- the system's preferred locales from the environment (Linux) ----

struct EnvCase {
    const char* name;
    const char* language; // nullptr: unset
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    // Expected head of the list in the system's own spelling; chosen may come from a later entry.
    const char* firstPreferred;
    AppLocale chosen;
};

class SystemLocalesTest : public ::testing::TestWithParam<EnvCase> {
protected:
    void SetUp() override
    {
        // Saved in the order of kNames because TearDown pairs the two by index. qgetenv() gives a
        // null array for an unset variable and an empty one for a variable set to nothing, which
        // lets TearDown restore either state.
        for (const char* name : kNames)
            _saved.append(qgetenv(name));
        set("LANGUAGE", GetParam().language);
        set("LC_ALL", GetParam().lcAll);
        set("LC_MESSAGES", GetParam().lcMessages);
        set("LANG", GetParam().lang);
    }
    void TearDown() override
    {
        for (int i = 0; i < 4; ++i) {
            if (_saved[i].isNull())
                qunsetenv(kNames[i]);
            else
                qputenv(kNames[i], _saved[i]);
        }
    }

private:
    static void set(const char* name, const char* value)
    {
        // Null and "" differ here: null removes the variable, "" leaves it set but empty, as the
        // case EmptyLanguageIgnored needs.
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    QList<QByteArray> _saved;
};

TEST_P(SystemLocalesTest, ReadsEnvironment)
{
    const QStringList preferred = LocaleSettings::systemPreferredLocales();
    ASSERT_FALSE(preferred.isEmpty());
    EXPECT_EQ(preferred.first(), QString::fromLatin1(GetParam().firstPreferred)) << preferred.join(u' ').toStdString();

    // The default source of a new settings object is the system's list.
    LocaleSettings settings;
    settings.setCatalogueLoader(&test::fixtureLoader);
    EXPECT_EQ(QCoro::waitFor(settings.useDeviceLocale()), GetParam().chosen);
    EXPECT_EQ(settings.currentLocale(), GetParam().chosen);
}

// The rows pin the precedence: LC_ALL zh_TW beats LANG de_DE, and LC_MESSAGES ko_KR does too.
// Encoding and modifier are cut, so fr_FR.ISO-8859-15@euro becomes fr_FR. An empty LANGUAGE counts
// as unset, and in "it:ja_JP" the head is it while the choice falls on Japanese.
const EnvCase kEnvCases[] = {
    {"LanguageDe", "de", nullptr, nullptr, "C.UTF-8", "de", AppLocale::de},
    {"LanguageList", "it:ja_JP", nullptr, nullptr, "en_US.UTF-8", "it", AppLocale::ja},
    {"LangDe", nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE", AppLocale::de},
    {"LangWithModifier", nullptr, nullptr, nullptr, "fr_FR.ISO-8859-15@euro", "fr_FR", AppLocale::fr},
    {"LcAllBeforeLang", nullptr, "zh_TW.UTF-8", nullptr, "de_DE.UTF-8", "zh_TW", AppLocale::zhHant},
    {"LcMessagesBeforeLang", nullptr, nullptr, "ko_KR.UTF-8", "de_DE.UTF-8", "ko_KR", AppLocale::ko},
    {"EmptyLanguageIgnored", "", nullptr, nullptr, "pt_BR.UTF-8", "pt_BR", AppLocale::ptBr},
};

INSTANTIATE_TEST_SUITE_P(Linux, SystemLocalesTest, ::testing::ValuesIn(kEnvCases), pelu::test::CaseName());

// ---- the process-wide catalogue follows the process-wide settings ----

TEST(ProcessWide, FollowsInstance)
{
    LocaleSettings& settings = LocaleSettings::instance();
    settings.setCatalogueLoader(&test::fixtureLoader);
    // Other tests here announce system changes; keep this instance's system list fixed.
    settings.setPreferredLocalesSource([] { return QStringList{u"en-US"_s}; });
    QCoro::waitFor(settings.setLocale(AppLocale::de));
    EXPECT_EQ(&t(), settings.catalogue(AppLocale::de));
    EXPECT_EQ(t().desktopShell().pendingCount({.count = 4}), u"4 ausstehend"_s);
    EXPECT_EQ(t().desktopShell().rejected(), u"Transfer rejected"_s);
    // The instance outlives this test, so English is put back for tests that run later or again.
    QCoro::waitFor(settings.setLocale(AppLocale::en));
}

} // namespace
} // namespace pelu
