// What strangers' unanswered offers leave behind, over a real database: which records go past
// the bound (the oldest of devices still never accepted from), with their rows and the covers in
// the preview folder, and which stay.
#include <gtest/gtest.h>

#include <set>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core2host/entity/transfer_model.pb.h"
#include "database.h"
#include "transfer_covers.h"
#include "transfer_store.h"
#include "unanswered_records.h"

using namespace pelu::core;
using namespace core2host_entity;

namespace {

class UnansweredTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(db.open(home.filePath(QStringLiteral("t.db")), &error)) << error.toStdString();
        ASSERT_TRUE(QDir().mkpath(previews));
    }

    // A received offer of two files from the peer that ended so; its first file's cover in the
    // preview folder, the second's outside it.
    uint64_t ended(const QString& peer, int status, int reason = 0)
    {
        const QString n = QString::number(++made);
        Manifest m;
        m.files.push_back({1, QStringLiteral("a.jpg"), 1, 0, {}, previews + QStringLiteral("/cover-") + n});
        m.files.push_back({2, QStringLiteral("b.jpg"), 1, 0, {}, home.filePath(QStringLiteral("elsewhere-") + n)});
        for (const auto& f : m.files)
            writeFile(f.previewPath);
        TransferRow row;
        row.direction = Direction::Receive;
        row.peerId = peer;
        row.status = TRANSFER_STATUS_PENDING;
        const uint64_t id = store.insert(row, m);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(store.setState(id, status, reason, {}, 0));
        return id;
    }

    static void writeFile(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write("cover");
    }

    std::set<uint64_t> stored() const
    {
        std::set<uint64_t> ids;
        bool more = false;
        for (const TransferRow& r : store.page(Direction::Receive, 0, 200, &more))
            ids.insert(r.id);
        return ids;
    }

    bool isStranger(const QString& peer) const { return !known.contains(peer); }

    QTemporaryDir home;
    QString previews = home.filePath(QStringLiteral("previews"));
    Database db;
    TransferStore store{&db};
    TransferCovers covers{previews};
    std::set<QString> known;
    int made = 0;
};

// A previous run's records: the user's answers and a known device's stay, of the strangers'
// unanswered ones only the newest.
TEST_F(UnansweredTest, AtStartOnlyTheNewestOfStrangersStay)
{
    known.insert(QStringLiteral("known"));
    const uint64_t lost = ended(QStringLiteral("s1"), TRANSFER_STATUS_FAILED);
    const uint64_t rejected =
        ended(QStringLiteral("s1"), TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_RECEIVER_REJECTED);
    const uint64_t withdrawn =
        ended(QStringLiteral("s2"), TRANSFER_STATUS_CANCELLED, TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER);
    const uint64_t knowns = ended(QStringLiteral("known"), TRANSFER_STATUS_FAILED);
    const uint64_t newer = ended(QStringLiteral("s3"), TRANSFER_STATUS_FAILED);
    const uint64_t newest = ended(QStringLiteral("s1"), TRANSFER_STATUS_FAILED);

    UnansweredRecords records(&store, &covers, 2);
    const auto removed = records.load([&](const QString& p) { return isStranger(p); });
    EXPECT_EQ(removed, (std::vector<uint64_t>{lost, withdrawn}));
    EXPECT_EQ(stored(), (std::set<uint64_t>{rejected, knowns, newer, newest}));
    EXPECT_TRUE(store.files(lost).empty());
    EXPECT_FALSE(store.find(withdrawn));
    // Covers in the preview folder go with their record; nothing outside it is touched.
    EXPECT_FALSE(QFile::exists(previews + QStringLiteral("/cover-1")));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("elsewhere-1"))));
    EXPECT_TRUE(QFile::exists(previews + QStringLiteral("/cover-2")));
    EXPECT_EQ(records.size(), 2u);
}

// A record that ends adds to the newest; a device accepted from since keeps its records.
TEST_F(UnansweredTest, EachEndRemovesTheOldestOfADeviceStillNeverAcceptedFrom)
{
    UnansweredRecords records(&store, &covers, 2);
    EXPECT_TRUE(records.load([&](const QString& p) { return isStranger(p); }).empty());
    std::vector<uint64_t> ids;
    std::vector<std::vector<uint64_t>> removed;
    for (const char* peer : {"s1", "s2", "s3", "s4"}) {
        ids.push_back(ended(QLatin1String(peer), TRANSFER_STATUS_FAILED));
        if (ids.size() == 3)
            known.insert(QStringLiteral("s1"));
        removed.push_back(
            records.add(ids.back(), QLatin1String(peer), [&](const QString& p) { return isStranger(p); }));
    }
    EXPECT_EQ(removed, (std::vector<std::vector<uint64_t>>{{}, {}, {}, {ids[1]}}));
    EXPECT_EQ(stored(), (std::set<uint64_t>{ids[0], ids[2], ids[3]}));
}

} // namespace
