// "resumed" on the desktop: back from hidden or minimised, or woken from sleep; never a focus gain.
#include "foundation/app_lifecycle.h"

#include "discovery_test_support.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

namespace pelu {
namespace {

// Feeds DesktopAppLifecycle window and sleep changes and compares the ordered state names that an
// observer receives. The table calls windowsChanged directly, while the last test lets a real
// QWindow cause the reports, so it needs a turning event loop and waits for the recorder to grow
// after each step. Each test builds its own lifecycle and recorder, so no state carries over
// between them.
class Recorder final : public AppLifecycleObserver {
public:
    void didChangeAppLifecycleState(AppLifecycleState state) override { states.append(toString(state)); }
    QStringList states;
};

struct WindowsCase {
    const char* label;
    std::vector<bool> shown; // successive "any window shown" states
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowsCase; a failing case then prints its label instead of raw bytes.
void PrintTo(const WindowsCase& c, std::ostream* os)
{
    *os << c.label;
}

class WindowStates : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowStates, ReportReturnsOnly)
{
    DesktopAppLifecycle lifecycle;
    Recorder recorder;
    lifecycle.addObserver(&recorder);
    for (bool shown : GetParam().shown)
        lifecycle.windowsChanged(shown);
    EXPECT_EQ(recorder.states, GetParam().expected);
}

// In the repeated case only the third and fifth reports differ from the one before, hence two
// states from six reports.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowStates,
    ::testing::Values(
        WindowsCase{"first show is no return", {true}, {}},
        WindowsCase{"hidden then shown again", {true, false, true}, {"hidden", "resumed"}},
        WindowsCase{"repeated reports change nothing", {true, true, false, false, true, true}, {"hidden", "resumed"}},
        WindowsCase{"two round trips", {true, false, true, false, true}, {"hidden", "resumed", "hidden", "resumed"}}));

TEST(DesktopAppLifecycle, WakeFromSleepResumes)
{
    DesktopAppLifecycle lifecycle;
    Recorder recorder;
    lifecycle.addObserver(&recorder);
    // No window state is reported in this test, so both states come from sleep alone.
    lifecycle.systemSleepChanged(true);
    lifecycle.systemSleepChanged(false);
    EXPECT_EQ(recorder.states, (QStringList{"paused", "resumed"}));
}

TEST(DesktopAppLifecycle, WindowsMinimisedAndRestoredResumeButFocusDoesNot)
{
    DesktopAppLifecycle lifecycle;
    Recorder recorder;
    QWindow window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(test::pumpUntil([&] { return window.isVisible(); }));
    lifecycle.addObserver(&recorder); // the window is already up: no return yet
    // Gives late show events time to arrive; a state reported for them would fail the isEmpty
    // check below.
    testing::runFor(std::chrono::milliseconds(50));

    window.requestActivate();
    // A platform may ignore requestActivate, so a focus event is also delivered directly to the
    // window.
    QFocusEvent focusIn(QEvent::FocusIn);
    QCoreApplication::sendEvent(&window, &focusIn);
    testing::runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder.states.isEmpty());

    window.showMinimized();
    // Window changes can arrive asynchronously, so each step waits for its own state before the
    // next one starts.
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.states.size() == 1; }));
    window.showNormal();
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.states.size() == 2; }));
    window.hide();
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.states.size() == 3; }));
    window.show();
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.states.size() == 4; }));
    EXPECT_EQ(recorder.states, (QStringList{"hidden", "resumed", "hidden", "resumed"}));
}

} // namespace
} // namespace pelu
