/*
 * Covers the theme choice from stored JSON through the cubit and back to disk. Constructing a
 * cubit restores the entry from its store, and a changed state is written through at once, so
 * opening a second store on the same folder stands in for a restart. Further tests cover the
 * store's handling of broken files and failed writes, and which cubit QML receives as its
 * singleton.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include "case_name.h"
#include "controls/theme/theme_preference_cubit.h"
#include "foundation/persisted_state_store.h"
#include "foundation/provided_holder.h"
#include "qt_printers.h"

Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)

using namespace pelu;
using Json = nlohmann::ordered_json;

namespace {

struct RestoreCase {
    const char* name;
    // A raw JSON text, so that a case can also hold a wrong type or shape.
    const char* stored; // JSON of the stored entry; nullptr for none
    ThemePreference expected;
};

class ThemePreferenceRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ThemePreferenceRestore, RestoresAndRewritesTheEntry)
{
    const RestoreCase& c = GetParam();
    QTemporaryDir dir;
    auto store = PersistedStateStore::open(dir.path());
    if (c.stored) {
        ASSERT_TRUE(store->write("theme_preference", Json::parse(c.stored)));
    }

    // The constructor alone does the restoring and rewriting; nothing else touches the store
    // before the checks below.
    ThemePreferenceCubit cubit(store.get());
    EXPECT_EQ(cubit.state(), c.expected);

    // Written back at once, also on disk.
    const Json expectedEntry = ThemePreferenceCubit::toJson(c.expected);
    EXPECT_EQ(store->read("theme_preference"), expectedEntry);
    // A second store reads the file afresh, so a value held only in the first store's memory would
    // fail here.
    auto reopened = PersistedStateStore::open(dir.path());
    EXPECT_EQ(reopened->read("theme_preference"), expectedEntry);
}

// Matching is exact: "Dark", " dark", a number, a missing key or a non-object all fall back to
// system. The rewrite then replaces the unusable entry with the valid system one.
INSTANTIATE_TEST_SUITE_P(Table, ThemePreferenceRestore,
                         ::testing::Values(RestoreCase{"empty", nullptr, ThemePreference::system},
                                           RestoreCase{"dark", R"({"preference":"dark"})", ThemePreference::dark},
                                           RestoreCase{"light", R"({"preference":"light"})", ThemePreference::light},
                                           RestoreCase{"system", R"({"preference":"system"})", ThemePreference::system},
                                           RestoreCase{"case", R"({"preference":"Dark"})", ThemePreference::system},
                                           RestoreCase{"number", R"({"preference":2})", ThemePreference::system},
                                           RestoreCase{"blank", R"({"preference":" dark"})", ThemePreference::system},
                                           RestoreCase{"noKey", R"({"mode":"dark"})", ThemePreference::system},
                                           RestoreCase{"notMap", R"(["dark"])", ThemePreference::system},
                                           RestoreCase{"text", R"("dark")", ThemePreference::system}),
                         pelu::test::CaseName());

TEST(ThemePreferenceCubit, ChangesAreStoredAndTheSameValueWritesNothing)
{
    QTemporaryDir dir;
    auto store = PersistedStateStore::open(dir.path());
    ThemePreferenceCubit cubit(store.get());
    // Attached after construction, so the count covers only the changes made below.
    QSignalSpy spy(&cubit, &ThemePreferenceCubit::stateChanged);

    cubit.emitState(ThemePreference::light);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(store->read("theme_preference"), Json::parse(R"({"preference":"light"})"));

    // Same value: no notification, no write (a foreign value stays untouched).
    ASSERT_TRUE(store->write("theme_preference", Json::parse(R"({"preference":"marker"})")));
    // The cubit compares with its own state, which is still light, and not with the store. A write
    // here would replace the marker.
    cubit.emitState(ThemePreference::light);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(store->read("theme_preference"), Json::parse(R"({"preference":"marker"})"));

    // After a restart the stored choice comes back.
    cubit.emitState(ThemePreference::dark);
    auto reopened = PersistedStateStore::open(dir.path());
    ThemePreferenceCubit restarted(reopened.get());
    EXPECT_EQ(restarted.state(), ThemePreference::dark);
    EXPECT_EQ(themePreferenceText(ThemePreference::dark), QStringLiteral("ThemePreference.dark"));
}

TEST(PersistedStateStore, MalformedDocumentStartsEmptyAndKeepsOtherEntries)
{
    QTemporaryDir dir;
    {
        // The inner scope closes the file, which flushes the broken text to disk before the store
        // opens it.
        QFile file(dir.filePath(PersistedStateStore::kFileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{not json");
    }
    auto store = PersistedStateStore::open(dir.path());
    EXPECT_FALSE(store->read("theme_preference"));
    // A malformed file must not block later writes: both entries have to survive a reopen, so the
    // second write must keep the first.
    ASSERT_TRUE(store->write("a", 1));
    ASSERT_TRUE(store->write("b", Json::parse(R"({"x":[1,2]})")));
    auto reopened = PersistedStateStore::open(dir.path());
    EXPECT_EQ(reopened->read("a"), Json(1));
    EXPECT_EQ(reopened->read("b"), Json::parse(R"({"x":[1,2]})"));
}

TEST(PersistedStateStore, FailedWriteKeepsTheOldValue)
{
    QTemporaryDir dir;
    // The subfolder does not exist yet, so the successful first write also shows that the store
    // creates it.
    auto store = PersistedStateStore::open(dir.filePath("state"));
    ASSERT_TRUE(store->write("a", 1));
    // The folder disappears: the write fails and the value in memory stays.
    ASSERT_TRUE(QDir(dir.filePath("state")).removeRecursively());
    // The value in memory may change only once the write has succeeded; otherwise this read would
    // give 2, which was never saved.
    EXPECT_FALSE(store->write("a", 2));
    EXPECT_EQ(store->read("a"), Json(1));
}

// The holder a page reads from QML: the one the root application provides, or a holder of its
// own when nothing is provided (a page in a Qt Quick test).
TEST(ThemePreferenceCubit, QmlSingletonIsTheProvidedHolder)
{
    // The wrapper object is deleted on return, but the singleton it refers to is not its child.
    // The returned pointer stays usable while the engine lives, or, for a provided holder, while
    // that holder lives.
    auto singletonOf = [](QQmlEngine& engine) -> QObject* {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(
            "import QtQml\nimport Pelu.Controls\nQtObject { property QtObject holder: ThemePreferenceCubit }",
            QUrl(QStringLiteral("qrc:/holder.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object ? object->property("holder").value<QObject*>() : nullptr;
    };
    QTemporaryDir dir;
    auto store = PersistedStateStore::open(dir.path());
    ThemePreferenceCubit provided(store.get());
    ProvidedHolder<ThemePreferenceCubit>::provide(&provided);
    {
        // QML singletons are created once per engine, so the state after the withdrawal needs a
        // fresh engine; this one would keep returning the provided holder.
        QQmlEngine engine;
        EXPECT_EQ(singletonOf(engine), &provided);
    }
    // Withdrawn before the local cubit is destroyed, so that no dangling pointer stays registered.
    ProvidedHolder<ThemePreferenceCubit>::withdraw(&provided);
    QQmlEngine engine;
    QObject* own = singletonOf(engine);
    EXPECT_NE(own, nullptr);
    EXPECT_NE(own, &provided);
}

} // namespace
