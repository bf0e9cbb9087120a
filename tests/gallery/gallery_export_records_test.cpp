// Export records: their stored form, loading of damaged or old data, upserts, status updates,
// trimming to 2000 records and failed writes.
#include "foundation/persisted_state_store.h"
#include "gallery/gallery_export_records.h"
#include "gallery_test_support.h"

#include <gtest/gtest.h>

namespace pelu {
namespace {

using namespace pelu::test;
using Json = nlohmann::ordered_json;
using S = ReceiveGalleryExportStatus;

// Builds one record in its stored form, with a path and name made from the file id: file "2" gets
// "/r/2.jpg". The optional keys "error" and "pairedVideoPath" are left out, so a test that needs
// them adds them through with().
Json storedItem(const std::string& transferId, const std::string& fileId, const std::string& status,
                int64_t updatedAt = 1)
{
    return Json{{"transferId", transferId},
                {"fileId", fileId},
                {"localPath", "/r/" + fileId + ".jpg"},
                {"fileName", fileId + ".jpg"},
                {"kind", "image"},
                {"isLivePhoto", false},
                {"status", status},
                {"updatedAt", updatedAt}};
}

// One row of the parsing table. usable tells whether fromJson() must yield an item, and check may
// stay empty where refusal is the whole expectation.
struct FromJsonCase {
    const char* label;
    Json value;
    bool usable;
    std::function<void(const ReceiveGalleryExportItem&)> check;
};

// GoogleTest finds this overload by argument lookup and prints the label in place of the raw
// parameter when a row fails.
void PrintTo(const FromJsonCase& c, std::ostream* os)
{
    *os << c.label;
}

class ExportItemFromJson : public ::testing::TestWithParam<FromJsonCase> {};

// The ASSERT ends the test on a mismatch, so check runs only where the row expected an item. Both
// halves of the later condition matter: dereferencing an empty optional is undefined, and calling
// an empty std::function throws.
TEST_P(ExportItemFromJson, ReadsOrRefuses)
{
    const auto item = ReceiveGalleryExportItem::fromJson(GetParam().value);
    ASSERT_EQ(item.has_value(), GetParam().usable);
    if (item && GetParam().check)
        GetParam().check(*item);
}

// Takes the object by value, so calls can be nested and each works on its own copy. An existing
// key keeps its place in the ordered object, while a new one goes to the end.
Json with(Json j, const std::string& key, Json value)
{
    j[key] = std::move(value);
    return j;
}

// Erasing a key that is absent changes nothing, so a misspelled key here would leave a valid item
// and the row would test something else.
Json without(Json j, const std::string& key)
{
    j.erase(key);
    return j;
}

// The rows draw the line between refusal and repair. A value that is no object, a missing fileId,
// a null updatedAt or an unknown status loses the whole item. An unknown or absent kind becomes
// file, and an updatedAt text that is no number becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportItemFromJson,
    ::testing::Values(
        FromJsonCase{"not an object", Json::array({1}), false, {}},
        FromJsonCase{"no fileId", without(storedItem("1", "2", "saved"), "fileId"), false, {}},
        FromJsonCase{"null updatedAt", with(storedItem("1", "2", "saved"), "updatedAt", nullptr), false, {}},
        FromJsonCase{"status archived", storedItem("1", "2", "archived"), false, {}},
        FromJsonCase{"kind audio reads as file", with(storedItem("1", "2", "failed"), "kind", "audio"), true,
                     [](const auto& i) { EXPECT_EQ(i.kind, PreviewEntryKind::file); }},
        FromJsonCase{"no kind reads as file", without(storedItem("1", "2", "failed"), "kind"), true,
                     [](const auto& i) { EXPECT_EQ(i.kind, PreviewEntryKind::file); }},
        FromJsonCase{"updatedAt abc reads as 0", with(storedItem("1", "2", "saved"), "updatedAt", "abc"), true,
                     [](const auto& i) { EXPECT_EQ(i.updatedAt, 0); }},
        FromJsonCase{"numbers become decimal texts",
                     with(with(with(storedItem("1", "2", "pending"), "transferId", 77), "fileId", 8), "updatedAt",
                          "1700000000123"),
                     true,
                     [](const auto& i) {
                         // The key is transferId, a colon and fileId, so the JSON numbers 77 and 8
                         // give "77:8".
                         EXPECT_EQ(i.recordKey(), QStringLiteral("77:8"));
                         // The time was stored as text and does not fit in 32 bits, so this also
                         // holds the parser to a 64-bit value.
                         EXPECT_EQ(i.updatedAt, 1700000000123);
                     }},
        FromJsonCase{"live photo only for true", with(storedItem("1", "2", "saved"), "isLivePhoto", "true"), true,
                     [](const auto& i) { EXPECT_FALSE(i.isLivePhoto); }},
        FromJsonCase{"optional texts", with(with(storedItem("1", "2", "failed"), "error", 5), "pairedVideoPath", "/v"),
                     true, [](const auto& i) {
                         EXPECT_EQ(i.error, QStringLiteral("5"));
                         EXPECT_EQ(i.pairedVideoPath, QStringLiteral("/v"));
                     }}));

// Comparing the dumped text, not the parsed object, is what makes the key order part of the
// expectation.
TEST(ExportItemToJson, KeysInOrderAndOptionalOnesOnlyWhenPresent)
{
    // The fields are filled by position, so reordering the members of the struct changes what this
    // item means. It starts with an error and no paired video, and the second half swaps the two.
    ReceiveGalleryExportItem item{"1",
                                  "2",
                                  "/r/a.jpg",
                                  "a.jpg",
                                  PreviewEntryKind::video,
                                  true,
                                  std::nullopt,
                                  S::savedStaticFallback,
                                  9,
                                  QStringLiteral("why")};
    EXPECT_EQ(item.toJson().dump(),
              R"({"transferId":"1","fileId":"2","localPath":"/r/a.jpg","fileName":"a.jpg","kind":"video",)"
              R"("isLivePhoto":true,"status":"savedStaticFallback","updatedAt":9,"error":"why"})");
    item.pairedVideoPath = QStringLiteral("/r/a.mov");
    item.error.reset();
    const Json j = item.toJson();
    EXPECT_EQ(j["pairedVideoPath"], "/r/a.mov");
    EXPECT_FALSE(j.contains("error"));
    // Reading back must give an equal item. A refused parse would be an empty optional, which
    // compares unequal to any item and fails here too.
    EXPECT_EQ(ReceiveGalleryExportItem::fromJson(j), item);
}

// Runs the repository over preferences held in memory. The repository is built from prefs and its
// clock callback reads clock through this, so both are declared before it.
class ExportRepository : public ::testing::Test {
protected:
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
    int64_t clock = 1000;
    // The callback reads clock at each call, so a test can move time by assigning to the member
    // after the repository exists.
    ReceiveGalleryExportRepository repo{prefs, [this] { return clock; }};

    // Writes the text behind the repository's back. Tests call it before their first repository
    // call, so the data is there whenever the repository loads it.
    void store(const Json& object)
    {
        prefs->values[QLatin1String(ReceiveGalleryExportRepository::kItemsKey)] = QString::fromStdString(object.dump());
    }
    // Parses what was really written, not what the repository holds in memory. at() throws for an
    // absent key, where the index operator would insert an empty text.
    Json stored() const
    {
        return Json::parse(prefs->values.at(QLatin1String(ReceiveGalleryExportRepository::kItemsKey)).toStdString());
    }
    QList<ReceiveGalleryExportItem> all() { return awaitTask(repo.all()); }

    static PreviewEntry media(uint64_t id, const QString& name)
    {
        PreviewEntry e;
        e.fileId = id;
        e.name = name;
        e.kind = PreviewEntryKind::image;
        e.localPath = QStringLiteral("/r/") + name;
        return e;
    }
};

// Both keys hold unusable data: the items text is not JSON, and the legacy key holds an array.
// Reading must survive this, and it alone removes the legacy key, before anything is written.
TEST_F(ExportRepository, DamagedStoreReadsEmptyAndIsReplacedByTheNextWrite)
{
    prefs->values[QLatin1String(ReceiveGalleryExportRepository::kItemsKey)] = QStringLiteral("{not json");
    prefs->values[QLatin1String(ReceiveGalleryExportRepository::kLegacyKey)] = QStringLiteral("[1,2]");
    EXPECT_TRUE(all().isEmpty());
    EXPECT_FALSE(prefs->values.contains(QLatin1String(ReceiveGalleryExportRepository::kLegacyKey)));
    awaitTask(repo.upsertPending(QStringLiteral("5"), {media(1, QStringLiteral("a.jpg"))}));
    const Json j = stored();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j["5:1"]["status"], "pending");
    // A new record is stamped from the injected clock, which still stands at its starting value of
    // 1000.
    EXPECT_EQ(j["5:1"]["updatedAt"], 1000);
}

TEST_F(ExportRepository, UnusableAndLegacyItemsAreDroppedAndKeysComeFromTheItems)
{
    // Only the first item survives, and its map key is ignored in favour of "1:2" from its own
    // ids. The others fail on an unknown status, the file id "legacy" and a value that is no
    // object.
    store(Json{{"wrong-key", storedItem("1", "2", "saved")},
               {"1:3", storedItem("1", "3", "archived")},
               {"1:legacy", storedItem("1", "legacy", "saved")},
               {"1:4", 42}});
    const auto items = all();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].recordKey(), QStringLiteral("1:2"));
    // An upsert without entries still writes the loaded map, which makes the cleaned form visible
    // in the store.
    awaitTask(repo.upsertPending(QStringLiteral("1"), {}));
    const Json j = stored();
    EXPECT_EQ(j.size(), 1u);
    EXPECT_TRUE(j.contains("1:2"));
}

// Four entries meet three stored records, one for each status with its own rule, and one id that
// is new. Results come back in stored order with the new record last, so the indexes below match
// file ids 1 to 4.
TEST_F(ExportRepository, UpsertKeepsSavedRevivesFailedAndKeepsMissing)
{
    store(Json{{"7:1", storedItem("7", "1", "saved", 50)},
               {"7:2", with(storedItem("7", "2", "failed", 60), "error", "disk full")},
               {"7:3", storedItem("7", "3", "missing", 70)}});
    // A clock well past the stored times shows which records were stamped: an old time of 50, 60
    // or 70 means it was kept.
    clock = 5000;
    PreviewEntry renamed = media(1, QStringLiteral("renamed.jpg"));
    awaitTask(repo.upsertPending(QStringLiteral("7"),
                                 {renamed, media(2, QStringLiteral("b.jpg")), media(3, QStringLiteral("c.jpg")),
                                  media(4, QStringLiteral("d.jpg"))}));
    const auto items = awaitTask(repo.forTransfer(QStringLiteral("7")));
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].fileName, QStringLiteral("1.jpg")) << "a saved record is not touched";
    EXPECT_EQ(items[0].status, S::saved);
    EXPECT_EQ(items[1].status, S::pending);
    // A revived record takes the new file name but keeps its old time and error. Only the status
    // goes back to pending, so a pending record may carry the message of an earlier failure.
    EXPECT_EQ(items[1].updatedAt, 60);
    EXPECT_EQ(items[1].error, QStringLiteral("disk full"));
    EXPECT_EQ(items[1].fileName, QStringLiteral("b.jpg"));
    EXPECT_EQ(items[2].status, S::missing);
    EXPECT_EQ(items[3].status, S::pending);
    EXPECT_EQ(items[3].updatedAt, 5000);
    EXPECT_TRUE(awaitTask(repo.forTransfer(QStringLiteral("8"))).isEmpty());
}

// An empty list and an update for an unknown file must both leave the write counter alone. The
// count is taken after the upsert, whose own write would otherwise be included.
TEST_F(ExportRepository, StatusUpdatesStampAndWriteOnlyWhenSomethingMatched)
{
    awaitTask(repo.upsertPending(QStringLiteral("3"), {media(1, QStringLiteral("a.jpg"))}));
    const int writes = prefs->writes;
    awaitTask(repo.updateStatuses({}));
    awaitTask(repo.updateStatuses({{QStringLiteral("3"), QStringLiteral("99"), S::saved, std::nullopt}}));
    EXPECT_EQ(prefs->writes, writes);

    clock = 2000;
    awaitTask(repo.updateStatuses({{QStringLiteral("3"), QStringLiteral("1"), S::failed, QStringLiteral("boom")}}));
    EXPECT_EQ(prefs->writes, writes + 1);
    EXPECT_EQ(stored()["3:1"]["error"], "boom");
    clock = 3000;
    // The update's error replaces the stored one even when it is absent, so "boom" goes away along
    // with the failed status.
    awaitTask(repo.updateStatuses({{QStringLiteral("3"), QStringLiteral("1"), S::saved, std::nullopt}}));
    const Json j = stored()["3:1"];
    EXPECT_EQ(j["status"], "saved");
    EXPECT_EQ(j["updatedAt"], 3000);
    EXPECT_FALSE(j.contains("error")) << "no error clears it";
}

// keptSaved is the room left under the limit of 2000 once all unsaved records are in, at least 0
// and at most saved.
struct TrimCase {
    int unsaved, saved;
    int keptSaved;
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class ExportRepositoryTrim : public ExportRepository, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(ExportRepositoryTrim, KeepsEveryUnsavedAndTheNewestSaved)
{
    const auto [unsaved, saved, keptSaved] = GetParam();
    // Saved records stored first, their times out of order.
    Json object = Json::object();
    std::vector<int64_t> savedTimes;
    for (int i = 0; i < saved; ++i) {
        // The factor shares no divisor with 1000, so the times differ for fewer than 1000 records
        // and no tie can blur which are newest. The first ones are 0, 919 and 838.
        savedTimes.push_back((i * 7919) % 1000);
        object["s:" + std::to_string(i)] = storedItem("s", std::to_string(i), "saved", savedTimes.back());
    }
    for (int i = 0; i < unsaved; ++i)
        object["u:" + std::to_string(i)] = storedItem("u", std::to_string(i), "failed", 10'000 + i);
    store(object);
    awaitTask(repo.upsertPending(QStringLiteral("u"), {}));
    const Json j = stored();
    ASSERT_EQ(int(j.size()), unsaved + keptSaved);
    // Below the limit the map must not be regrouped: the saved records were stored first and stay
    // first.
    if (keptSaved == saved) {
        EXPECT_EQ(j.begin().key(), "s:0") << "nothing to trim: the order stays";
        return;
    }
    std::vector<std::string> keys;
    std::vector<int64_t> keptTimes;
    for (const auto& [key, value] : j.items()) {
        keys.push_back(key);
        if (value["status"] == "saved")
            keptTimes.push_back(value["updatedAt"].get<int64_t>());
    }
    for (int i = 0; i < unsaved; ++i)
        EXPECT_EQ(keys[size_t(i)], "u:" + std::to_string(i)) << "unsaved records first, in their order";
    std::sort(savedTimes.begin(), savedTimes.end());
    // For 1990 unsaved and 30 saved, the ten latest times run from 732 to 975. When keptSaved is 0
    // the range is empty, and so must be the list of kept times.
    EXPECT_EQ(keptTimes, std::vector<int64_t>(savedTimes.end() - keptSaved, savedTimes.end()))
        << "the newest saved, oldest of them first";
}

// The rows give 2000 - 1990 = 10 places for saved records, then none because 2100 unsaved ones
// exceed the limit by themselves, then 23 records that need no trimming. The second row shows that
// unsaved records may push the total past 2000.
INSTANTIATE_TEST_SUITE_P(Table, ExportRepositoryTrim,
                         ::testing::Values(TrimCase{1990, 30, 10}, TrimCase{2100, 5, 0}, TrimCase{3, 20, 20}));

// The exception goes to the caller of the failed update, but the change stays in the repository's
// map. The next successful write therefore stores it together with its own record, and a failed
// write must not block the ones after it.
TEST_F(ExportRepository, FailedWriteReachesOnlyItsCallerAndTheNextWriteGoesOn)
{
    awaitTask(repo.upsertPending(QStringLiteral("1"), {media(1, QStringLiteral("a.jpg"))}));
    prefs->failWrites = true;
    EXPECT_THROW(awaitTask(repo.updateStatuses({{"1", "1", S::saved, std::nullopt}})), std::runtime_error);
    prefs->failWrites = false;
    awaitTask(repo.upsertPending(QStringLiteral("1"), {media(2, QStringLiteral("b.jpg"))}));
    const Json j = stored();
    EXPECT_EQ(j["1:1"]["status"], "saved") << "the later write carries the whole map";
    EXPECT_EQ(j["1:2"]["status"], "pending");
}

// Uses the real store on disk. The inner scope drops the first repository and its store before the
// folder is opened again, so the second half reads what reached the disk.
TEST(ExportRepositoryStore, RecordsLiveInThePersistedStateStore)
{
    QTemporaryDir dir;
    {
        auto store = PersistedStateStore::open(dir.path());
        ReceiveGalleryExportRepository repo(std::make_shared<PersistedStatePreferences>(store));
        PreviewEntry e;
        e.fileId = 4;
        e.name = QStringLiteral("a.png");
        e.kind = PreviewEntryKind::image;
        awaitTask(repo.upsertPending(QStringLiteral("9"), {e}));
    }
    const auto reopened = PersistedStateStore::open(dir.path());
    const auto value = reopened->read(ReceiveGalleryExportRepository::kItemsKey);
    // The records are kept as one JSON string inside the store's own JSON, which is why the value
    // is parsed a second time below.
    ASSERT_TRUE(value && value->is_string());
    EXPECT_EQ(Json::parse(value->get<std::string>())["9:4"]["fileName"], "a.png");
    ReceiveGalleryExportRepository again(std::make_shared<PersistedStatePreferences>(reopened));
    EXPECT_EQ(awaitTask(again.all()).size(), 1);
}

} // namespace
} // namespace pelu
