/*
 * Feeds transfer records into the reporter and checks which milestone reports come out, with which
 * data and at which level. The reporter compares each record with what it remembers of that
 * transfer id: the first sight gives a start report, and later status changes give pause, resume,
 * complete, cancel or fail. Its state is static and outlives a test, so the fixture resets it on
 * both sides and swaps in a recording sink and a clock the test can set. A test that wants a new
 * start report needs an unused id or a reset.
 */
#include "monitoring/transfer_rum_reporter.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelu {
namespace {

using core2host_entity::TransferStatus;
using S = core2host_entity::TransferStatus;

// One call of the sink, kept so that order, data and level can be checked afterwards.
struct Report {
    QString name;
    QVariantMap data;
    bool error;
};

class TransferRumReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TransferRumReporter::resetForTesting();
        TransferRumReporter::setSinkForTesting([this](const QString& name, const QVariantMap& data, bool error) {
            reports.push_back({name, data, error});
        });
        TransferRumReporter::setClockForTesting([this] { return nowMs; });
    }
    void TearDown() override
    {
        // Both functions capture the fixture, so they are taken out before it is destroyed.
        TransferRumReporter::setSinkForTesting({});
        TransferRumReporter::setClockForTesting({});
        TransferRumReporter::resetForTesting();
    }

    // A receive record with one folder of 3 files and 10 bytes and one photo of 5 bytes. Counted
    // as it is, that makes 4 files, 15 bytes, 1 folder and 1 image.
    static core2host_entity::ReceiveRecord snapshot(uint64_t id, TransferStatus status)
    {
        core2host_entity::ReceiveRecord record;
        record.set_transferid(id);
        record.set_status(status);
        auto* dir = record.mutable_transferitemcontext()->add_transferitemnodelist();
        dir->set_transferitemnodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY);
        dir->mutable_dirnode()->set_filecount(3);
        dir->mutable_dirnode()->set_totalfilesize(10);
        auto* photo = record.mutable_transferitemcontext()->add_transferitemnodelist();
        photo->set_transferitemnodetype(core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE);
        // The upper-case extension has to count as an image as well.
        photo->mutable_filenode()->set_filename("Photo.JPG");
        photo->mutable_filenode()->set_filesize(5);
        return record;
    }

    QStringList names() const
    {
        QStringList out;
        for (const auto& r : reports)
            out << r.name;
        return out;
    }

    std::vector<Report> reports;
    int64_t nowMs = 1000;
};

TEST_F(TransferRumReporterTest, BaseDimensionsFromTopLevelNodes)
{
    // Files are 3 in the folder plus photo, clip, README and the empty node, 7 in all; bytes are
    // 10 + 5 + 7 = 22. README and the empty node are the 2 files of unknown type.
    auto record = snapshot(1, S::TRANSFER_STATUS_PENDING);
    auto* clip = record.mutable_transferitemcontext()->add_transferitemnodelist();
    // The folder name has a dot too, so the type must come from the end of the name, which makes
    // this a video.
    clip->mutable_filenode()->set_filename("dir.v1/clip.MOV");
    clip->mutable_filenode()->set_filesize(7);
    auto* plain = record.mutable_transferitemcontext()->add_transferitemnodelist();
    plain->mutable_filenode()->set_filename("README");
    record.mutable_transferitemcontext()->add_transferitemnodelist(); // no file node: an empty file
    TransferRumReporter::onReceiveRecord(record);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, QStringLiteral("transfer_start"));
    const QVariantMap expected{{"side", "recv"}, {"files", 7}, {"bytes", 22}, {"dirs", 1},
                               {"img", 1},       {"vid", 1},   {"file", 2}};
    // Values are compared as text, so the integer type behind them does not matter. The size check
    // after the loop catches keys that should not be there.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(reports[0].data.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    EXPECT_EQ(reports[0].data.size(), expected.size());

    core2host_entity::SendRecord sent;
    sent.set_transferid(2);
    TransferRumReporter::onSendRecord(sent);
    EXPECT_EQ(reports.back().data.value("side").toString(), QStringLiteral("send"));
}

// A record that lists a sample of its items: the totals come from its counts, and the items it
// does not list count as files of unknown type. One that lists them all is counted as it is.
TEST_F(TransferRumReporterTest, BaseDimensionsOfASampleTakeTheRecordsCounts)
{
    struct Case {
        const char* name;
        uint32_t totalItems;
        QVariantMap expected;
    };
    // Each record lists 5 items: a folder, a photo and three text files. With 3000 items in total,
    // the 10 folders and 1 image leave 2989 plain files, and files and bytes come from the record.
    // With a total of 5 nothing is unlisted, so the nodes are added up, 3 + 1 + 3 = 7 files, and
    // the record's 5000 is not used.
    const Case cases[] = {
        {"sample of 3000 items",
         3000,
         {{"files", 5000}, {"bytes", 123456}, {"dirs", 10}, {"img", 1}, {"vid", 0}, {"file", 2989}}},
        {"every item listed", 5, {{"files", 7}, {"bytes", 15}, {"dirs", 1}, {"img", 1}, {"vid", 0}, {"file", 3}}},
    };
    uint64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id for each case, since a known transfer would not report a start again.
        auto record = snapshot(id++, S::TRANSFER_STATUS_PENDING);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            record.mutable_transferitemcontext()->add_transferitemnodelist()->mutable_filenode()->set_filename(name);
        record.set_totalitemcount(c.totalItems);
        record.set_totalfilecount(5000);
        record.set_totalsize(123456);
        record.set_directorycount(c.totalItems == 5 ? 1 : 10);
        reports.clear();
        TransferRumReporter::onReceiveRecord(record);
        ASSERT_EQ(reports.size(), 1u);
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(reports[0].data.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    }
}

TEST_F(TransferRumReporterTest, MilestoneSequences)
{
    struct Step {
        TransferStatus status;
        int64_t atMs;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList expected;
        // Time from the first transferring record to completion; left empty where it is not
        // checked.
        std::optional<qint64> durMs;
    };
    // The first row runs from 1500 to 4000, so it lasts 2500. A pause does not restart the count:
    // 1000 to 5000 gives 4000. A transfer first seen paused counts from that first record, 1000 to
    // 7000, and one first seen completed lasts 0.
    const Case cases[] = {
        {"pending, transferring, completed",
         {{S::TRANSFER_STATUS_PENDING, 1000},
          {S::TRANSFER_STATUS_TRANSFERRING, 1500},
          {S::TRANSFER_STATUS_COMPLETED, 4000}},
         {"transfer_start", "transfer_complete"},
         2500},
        {"first seen completed", {{S::TRANSFER_STATUS_COMPLETED, 1000}}, {"transfer_start", "transfer_complete"}, 0},
        {"pause and resume keep the first transferring time",
         {{S::TRANSFER_STATUS_TRANSFERRING, 1000},
          {S::TRANSFER_STATUS_PAUSED, 2000},
          {S::TRANSFER_STATUS_TRANSFERRING, 3000},
          {S::TRANSFER_STATUS_COMPLETED, 5000}},
         {"transfer_start", "transfer_pause", "transfer_resume", "transfer_complete"},
         4000},
        {"first seen paused counts from the start",
         {{S::TRANSFER_STATUS_PAUSED, 1000},
          {S::TRANSFER_STATUS_TRANSFERRING, 2000},
          {S::TRANSFER_STATUS_COMPLETED, 7000}},
         {"transfer_start", "transfer_pause", "transfer_resume", "transfer_complete"},
         6000},
        {"repeated status reports once",
         {{S::TRANSFER_STATUS_TRANSFERRING, 1000},
          {S::TRANSFER_STATUS_TRANSFERRING, 1100},
          {S::TRANSFER_STATUS_CANCELLED, 1200}},
         {"transfer_start", "transfer_cancel"},
         std::nullopt},
        {"failed goes at error level",
         {{S::TRANSFER_STATUS_TRANSFERRING, 1000}, {S::TRANSFER_STATUS_FAILED, 1200}},
         {"transfer_start", "transfer_fail"},
         std::nullopt},
    };
    uint64_t id = 100;
    for (const auto& c : cases) {
        reports.clear();
        // A new id keeps the remembered status of one case from affecting the next.
        ++id;
        for (const auto& step : c.steps) {
            nowMs = step.atMs;
            TransferRumReporter::onReceiveRecord(snapshot(id, step.status));
        }
        EXPECT_EQ(names(), c.expected) << c.name;
        if (c.durMs) {
            EXPECT_EQ(reports.back().data.value("dur_ms").toLongLong(), *c.durMs) << c.name;
        }
        // Only a failure may go out at error level.
        for (const auto& r : reports)
            EXPECT_EQ(r.error, r.name == QStringLiteral("transfer_fail")) << c.name;
    }
}

TEST_F(TransferRumReporterTest, AddedKeysForPauseCancelAndFail)
{
    // First seen paused, this gives a start and then a pause report; the last one is checked.
    // Without a paused context the side that paused is unknown.
    auto paused = snapshot(1, S::TRANSFER_STATUS_PAUSED);
    TransferRumReporter::onReceiveRecord(paused);
    EXPECT_EQ(reports.back().data.value("by").toString(), QStringLiteral("unknown"));

    auto pausedBySender = snapshot(2, S::TRANSFER_STATUS_PAUSED);
    pausedBySender.mutable_pausedcontext()->set_pausedby("TRANSFER_PAUSED_BY_SENDER");
    TransferRumReporter::onReceiveRecord(pausedBySender);
    EXPECT_EQ(reports.back().data.value("by").toString(), QStringLiteral("TRANSFER_PAUSED_BY_SENDER"));

    TransferRumReporter::onReceiveRecord(snapshot(3, S::TRANSFER_STATUS_CANCELLED));
    // The reason key is there even when the record gives no reason; its value is then empty.
    EXPECT_TRUE(reports.back().data.contains("reason"));
    EXPECT_EQ(reports.back().data.value("reason").toString(), QString());

    auto cancelled = snapshot(4, S::TRANSFER_STATUS_CANCELLED);
    // The reason is an enum and is reported in lower case without its prefix, while the name of
    // the pausing side above is passed on unchanged.
    cancelled.mutable_cancelledcontext()->set_transfercancelledreason(
        core2host_entity::TRANSFER_CANCELLED_REASON_CANCEL_BY_SENDER);
    TransferRumReporter::onReceiveRecord(cancelled);
    EXPECT_EQ(reports.back().data.value("reason").toString(), QStringLiteral("cancel_by_sender"));

    auto failed = snapshot(5, S::TRANSFER_STATUS_FAILED);
    failed.mutable_failedcontext()->set_transferfailedreason(core2host_entity::TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
    TransferRumReporter::onReceiveRecord(failed);
    EXPECT_EQ(reports.back().data.value("reason").toString(), QStringLiteral("write_file_error"));
    // The stored dimensions never take the added keys.
    TransferRumReporter::onReceiveRecord(snapshot(5, S::TRANSFER_STATUS_TRANSFERRING));
    // Transfer 5 has just reported a failure with a reason. That key belonged to the one report,
    // so this later pause must not carry it.
    TransferRumReporter::onReceiveRecord(snapshot(5, S::TRANSFER_STATUS_PAUSED));
    EXPECT_FALSE(reports.back().data.contains("reason"));
}

TEST_F(TransferRumReporterTest, EvictionAt500)
{
    struct Case {
        const char* name;
        bool finishSecond;
        uint64_t gone;
        uint64_t kept;
    };
    // Transfer 1 is the oldest in both cases. In the first one transfer 2 has finished and goes in
    // its place; in the second none has finished, so transfer 1 goes.
    for (const Case c : {Case{"oldest finished goes first", true, 2, 1}, Case{"else the oldest", false, 1, 2}}) {
        TransferRumReporter::resetForTesting();
        // Fills the reporter to exactly 500 transfers, which it still keeps in full.
        for (uint64_t id = 1; id <= 500; ++id)
            TransferRumReporter::onReceiveRecord(snapshot(
                id, id == 2 && c.finishSecond ? S::TRANSFER_STATUS_COMPLETED : S::TRANSFER_STATUS_TRANSFERRING));
        EXPECT_TRUE(TransferRumReporter::_hasState(1)) << c.name;
        // Number 501 forces one out, and it must not be the newcomer itself.
        TransferRumReporter::onReceiveRecord(snapshot(501, S::TRANSFER_STATUS_TRANSFERRING));
        EXPECT_FALSE(TransferRumReporter::_hasState(c.gone)) << c.name;
        EXPECT_TRUE(TransferRumReporter::_hasState(c.kept)) << c.name;
        EXPECT_TRUE(TransferRumReporter::_hasState(501)) << c.name;
    }
    reports.clear();
    // The last case dropped transfer 1, so this record is its first sight again and gives a start
    // report, where a remembered transfer with the same status would give none.
    TransferRumReporter::onReceiveRecord(snapshot(1, S::TRANSFER_STATUS_TRANSFERRING));
    EXPECT_EQ(names(), QStringList{"transfer_start"}) << "an evicted transfer is seen anew";
}

} // namespace
} // namespace pelu
