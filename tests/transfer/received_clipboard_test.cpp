/*
 * Tests ClipboardReceiveDialogLayerState from outside: texts enter through the fake event source,
 * and results are read from the state, the fake clipboard, the reports and the toasts. Tests pump
 * the event loop until an effect shows before checking the rest. Reports are kept in order, so
 * comparing the whole list also checks sequence and duplicates.
 */
#include "transfer/received_clipboard/clipboard_receive_dialog_layer_state.h"

#include <QTest>

#include <gtest/gtest.h>

#include "fake_received_clipboard.h"
#include "foundation/toast_sink.h"
#include "pump_until.h"

namespace pelu {
namespace {

using test::pumpQueued;
using test::pumpUntil;
using testing::FakeClipboard;
using testing::FakeClipboardEvents;
using testing::Gate;

struct Report {
    QString name;
    QVariantMap data;
    bool operator==(const Report&) const = default;
};

// QVariantMap iterates by key, so the output order is fixed: clipboard_sync {chars=5 side=recv }.
void PrintTo(const Report& report, std::ostream* os)
{
    *os << report.name.toStdString() << " {";
    for (auto it = report.data.begin(); it != report.data.end(); ++it)
        *os << it.key().toStdString() << "=" << it.value().toString().toStdString() << " ";
    *os << "}";
}

Report sync(int chars)
{
    return {QStringLiteral("clipboard_sync"),
            {{QStringLiteral("side"), QStringLiteral("recv")}, {QStringLiteral("chars"), chars}}};
}
Report action(const char* act, int chars)
{
    return {QStringLiteral("clipboard_action"),
            {{QStringLiteral("act"), QString::fromLatin1(act)}, {QStringLiteral("chars"), chars}}};
}

class ReceivedClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Joins kind, text and duration into one string, so a single comparison checks all three.
        ToastSink::install([this](const QString& text, ToastSinkKind kind, int durationMs) {
            toasts << QStringLiteral("%1:%2:%3").arg(int(kind)).arg(text).arg(durationMs);
        });
        state = std::make_unique<ClipboardReceiveDialogLayerState>(
            events, clipboard, [this](const QString& name, const QVariantMap& data) {
                reports.push_back({name, data});
            });
        // Started last, when both recorders are in place.
        state->start();
    }
    // The sink captures this fixture, so it must be replaced before the fixture is destroyed.
    void TearDown() override { ToastSink::install({}); }

    FakeClipboardEvents events;
    FakeClipboard clipboard;
    std::vector<Report> reports;
    QStringList toasts;
    // Last member, so it is destroyed before the fakes and the report list it uses.
    std::unique_ptr<ClipboardReceiveDialogLayerState> state;
};

TEST_F(ReceivedClipboardTest, ArrivalsCountUtf16UnitsAndTheNewestReplaces)
{
    // Lengths are not UTF-8 bytes: the emoji text has 7 bytes but 2 + 3 = 5 units. Markup counts
    // as typed: 3 + 4 + 4 + 1 + 5 = 17.
    const std::pair<std::string, int> texts[] = {
        {"hello", 5},
        {"", 0},
        {"\xF0\x9F\x98\x80 ok", 5},      // an emoji outside the basic plane counts 2
        {"\xE4\xBD\xA0\xE5\xA5\xBD", 2}, // two Han characters
        {"<b>bold</b> &amp;", 17},
    };
    int previousKey = 0;
    for (const auto& [text, chars] : texts) {
        // Cleared so that the wait below ends on this text's report, not on the previous one.
        // Waiting on reports also works for the empty text.
        reports.clear();
        events.arrive("Phone <i>A</i>", text);
        ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); })) << text;
        EXPECT_EQ(reports, std::vector<Report>{sync(chars)}) << text;
        EXPECT_TRUE(state->shown());
        EXPECT_EQ(state->text(), QString::fromStdString(text));
        EXPECT_EQ(state->senderName(), QStringLiteral("Phone <i>A</i>"));
        // A fresh dialog for each text, also for equal ones.
        EXPECT_NE(state->dialogKey(), previousKey);
        previousKey = state->dialogKey();
    }
    events.arrive("Phone", "hello", 1);
    // The last loop turn left one report, so this arrival makes two.
    ASSERT_TRUE(pumpUntil([&] { return reports.size() == 2; }));
    EXPECT_NE(state->dialogKey(), previousKey);
}

TEST_F(ReceivedClipboardTest, DismissReportsOnce)
{
    events.arrive("Phone", "abc");
    ASSERT_TRUE(pumpUntil([&] { return state->shown(); }));
    state->dismiss();
    EXPECT_FALSE(state->shown());
    // With nothing shown, a second dismiss adds no report.
    state->dismiss();
    EXPECT_EQ(reports, (std::vector<Report>{sync(3), action("dismiss", 3)}));
    EXPECT_TRUE(clipboard.writes.isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(ReceivedClipboardTest, CopyPutsTheTextOnTheClipboardAndCloses)
{
    events.arrive("Phone", "line 1\nline 2");
    ASSERT_TRUE(pumpUntil([&] { return state->shown(); }));
    state->copyAndDismiss();
    ASSERT_TRUE(pumpUntil([&] { return !state->shown(); }));
    EXPECT_EQ(clipboard.content, QStringLiteral("line 1\nline 2"));
    // The newline counts too: 6 + 1 + 6 = 13.
    EXPECT_EQ(reports, (std::vector<Report>{sync(13), action("copy", 13)}));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("0:Copied to clipboard:2000")});
}

TEST_F(ReceivedClipboardTest, ATextArrivingWhileCopyWritesStaysShown)
{
    // With a closed gate the fake records the write at once but sets its content only after
    // opening, which holds the copy midway.
    clipboard.gate = std::make_shared<Gate>();
    events.arrive("Phone", "first");
    ASSERT_TRUE(pumpUntil([&] { return state->shown(); }));
    state->copyAndDismiss();
    // A second Copy of the same text while it is written sends nothing more.
    state->copyAndDismiss();
    events.arrive("Laptop", "second!");
    // shown() is already true from the first text, so only the text reveals the second arrival.
    ASSERT_TRUE(pumpUntil([&] { return state->text() == QStringLiteral("second!"); }));
    clipboard.gate->open();
    // The dialog stays open here, so the toast marks the end of the copy.
    ASSERT_TRUE(pumpUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(clipboard.writes, QStringList{QStringLiteral("first")});
    EXPECT_EQ(clipboard.content, QStringLiteral("first"));
    EXPECT_TRUE(state->shown());
    EXPECT_EQ(state->senderName(), QStringLiteral("Laptop"));
    // The copy is reported after the second arrival, yet with the 5 characters of the text copied,
    // not the 7 now shown.
    EXPECT_EQ(reports, (std::vector<Report>{sync(5), sync(7), action("copy", 5)}));
    state->dismiss();
    EXPECT_EQ(reports.back(), action("dismiss", 7));
}

TEST_F(ReceivedClipboardTest, IgnoredEvents)
{
    core2host::Event other;
    other.mutable_newreceivedrecord()->set_transferid(1);
    // Added to the stream directly, since arrive() builds only clipboard events.
    events.stream.add(other);
    // No effect is expected, so there is nothing to wait for; running the queued work gives a
    // wrong reaction the chance to appear.
    pumpQueued();
    EXPECT_FALSE(state->shown());
    // The next event is of the right kind, so only stop() can keep it from being shown.
    state->stop();
    events.arrive("Phone", "late");
    pumpQueued();
    EXPECT_FALSE(state->shown());
    EXPECT_TRUE(reports.empty());
}

} // namespace
} // namespace pelu
