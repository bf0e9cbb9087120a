/*
 * Runs the window start-up sequence and the sidebar width logic against a fake controller, so no
 * real window is needed. RecordingController adds a line to a log for each command it receives,
 * and the tests compare that log with the exact steps and order they expect. Start-up is
 * asynchronous: the call returns after the first step and the rest runs from the event loop, so a
 * test has to wait for the window to be shown before it reads the full log. The sidebar test needs
 * no controller and checks clamping together with the change signal.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "../support/case_name.h"
#include "frame/window/desktop_window_style_coordinator.h"
#include "qt_printers.h"

using namespace pelu;

namespace {

// A window controller that records the calls made to it.
class RecordingController final : public DesktopWindowController {
public:
    // The log belongs to the test and must outlive the controller; the tests declare it before the
    // coordinator that takes the controller over.
    explicit RecordingController(QStringList& log) : log_(log) {}
    // Tests set these before start-up. The matching commands clear them again, so a later query
    // sees the state the command left.
    bool fullScreen = false, maximized = false, minimized = false;
    QSize currentSize{1200, 1000};
    QString currentTitle;

    QCoro::Task<void> ensureInitialized() override
    {
        log_ << "init";
        co_return;
    }
    QCoro::Task<void> waitUntilReadyToShow() override
    {
        // Even a zero sleep suspends until the event loop runs its timer. The later steps
        // therefore cannot happen inside the caller's own call, which lets a test see a log that
        // holds nothing but init.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        log_ << "waitReady";
    }
    void setNormalTitleBar() override { log_ << "titleBar"; }
    bool isFullScreen() const override { return fullScreen; }
    void leaveFullScreen() override
    {
        fullScreen = false;
        log_ << "leaveFullScreen";
    }
    bool isMaximized() const override { return maximized; }
    void unmaximize() override
    {
        maximized = false;
        log_ << "unmaximize";
    }
    bool isMinimized() const override { return minimized; }
    void restore() override
    {
        minimized = false;
        log_ << "restore";
    }
    void setSize(const QSize& s) override
    {
        currentSize = s;
        log_ << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height());
    }
    QSize size() const override { return currentSize; }
    // Centring a 900x700 window here gives x = (1280 - 900) / 2 = 190 and y = (900 - 700) / 2 =
    // 100.
    QRect area{0, 0, 1280, 900};
    QRect screenArea() const override { return area; }
    void setPosition(const QPoint& p) override { log_ << QStringLiteral("position %1,%2").arg(p.x()).arg(p.y()); }
    void setMinimumSize(const QSize& s) override
    {
        log_ << QStringLiteral("minimum %1x%2").arg(s.width()).arg(s.height());
    }
    void setTitle(const QString& t) override
    {
        currentTitle = t;
        log_ << "title " + t;
    }
    QString title() const override { return currentTitle; }
    void show() override { log_ << "show"; }
    void focus() override { log_ << "focus"; }

private:
    QStringList& log_;
};

void waitShown(DesktopWindowStyleCoordinator& coordinator)
{
    // A spy made after the signal has fired would wait in vain, so the state is asked first.
    if (coordinator.isWindowShown())
        return;
    QSignalSpy spy(&coordinator, &DesktopWindowStyleCoordinator::windowShown);
    ASSERT_TRUE(spy.wait(2000));
}

struct TitleCase {
    const char* provided;
    const char* finalTitle;
};

class ConfigureWindow : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ConfigureWindow, NormalisesSizesCentresShowsThenTitles)
{
    QStringList log;
    DesktopWindowStyleCoordinator coordinator(nullptr);
    auto controller = std::make_unique<RecordingController>(log);
    // Both states are on so that the sequence has to leave each of them before it sets a size.
    controller->maximized = true;
    controller->fullScreen = true;
    // Moving the unique_ptr hands over ownership but leaves the object in place, so this pointer
    // stays usable while the coordinator holds the controller.
    RecordingController* c = controller.get();
    coordinator.setWindowController(std::move(controller));

    const QString provided = QString::fromUtf8(GetParam().provided);
    bool providerRead = false;
    auto task = coordinator.configureDesktopWindow([&] {
        providerRead = true;
        return provided;
    });
    // The call completes once the controller is initialised; the rest follows.
    EXPECT_EQ(log, QStringList{"init"});
    // The title provider has not been asked yet; its lambda refers to locals of this test, which
    // must live until the later steps have run.
    EXPECT_FALSE(providerRead);
    waitShown(coordinator);

    // No restore line is expected because minimized stays false.
    QStringList expected{"init",         "waitReady",        "titleBar",        "leaveFullScreen", "unmaximize",
                         "size 900x700", "position 190,100", "minimum 900x700", "title Pelu",      "show",
                         "focus"};
    // A provided title is set after the focus step. An empty one causes no second call, so the
    // default Pelu stays.
    if (!provided.isEmpty())
        expected << "title " + provided;
    EXPECT_EQ(log, expected);
    EXPECT_EQ(c->title(), QString::fromUtf8(GetParam().finalTitle));
}

INSTANTIATE_TEST_SUITE_P(Titles, ConfigureWindow,
                         ::testing::Values(TitleCase{"Pelu Transfer", "Pelu Transfer"}, TitleCase{"", "Pelu"}));

struct ScreenCase {
    const char* name;
    QRect area; // the screen's available area in logical pixels
    QStringList sized;
};

class SmallScreen : public ::testing::TestWithParam<ScreenCase> {};

// A screen smaller than 900 x 700 logical pixels (1280 x 860 at scale 2, with or without a panel)
// caps the size and the minimum, and the window lies wholly on the screen.
TEST_P(SmallScreen, CapsSizeAndMinimumAndKeepsTheWindowOnIt)
{
    QStringList log;
    DesktopWindowStyleCoordinator coordinator(nullptr);
    auto controller = std::make_unique<RecordingController>(log);
    controller->area = GetParam().area;
    coordinator.setWindowController(std::move(controller));
    auto task = coordinator.configureDesktopWindow({});
    waitShown(coordinator);
    // With neither full screen nor maximized set, nothing is logged between titleBar and the size,
    // position and minimum lines, so these are the next three entries.
    const QStringList sized = log.mid(log.indexOf(QStringLiteral("titleBar")) + 1, 3);
    EXPECT_EQ(sized, GetParam().sized);
}

// Each side is capped on its own and the origin of the area is added when centring. For
// narrow_only the width is min(900, 800) = 800 and the height stays 700, so x = 100 + 0 and y =
// (1000 - 700) / 2 = 150. Below the panel the height is 416 and y starts at 14.
INSTANTIATE_TEST_SUITE_P(
    , SmallScreen,
    ::testing::Values(
        ScreenCase{"scale_two", QRect(0, 0, 640, 430), {"size 640x430", "position 0,0", "minimum 640x430"}},
        ScreenCase{"scale_two_below_a_top_panel",
                   QRect(0, 14, 640, 416),
                   {"size 640x416", "position 0,14", "minimum 640x416"}},
        ScreenCase{"narrow_only", QRect(100, 0, 800, 1000), {"size 800x700", "position 100,150", "minimum 800x700"}},
        ScreenCase{"room_enough", QRect(0, 0, 1280, 900), {"size 900x700", "position 190,100", "minimum 900x700"}}),
    pelu::test::CaseName());

TEST(SidebarDrag, ClampsEachMovementTo160And320)
{
    DesktopWindowStyleCoordinator coordinator(nullptr);
    QSignalSpy spy(&coordinator, &DesktopWindowStyleCoordinator::sidebarWidthChanged);
    EXPECT_EQ(coordinator.sidebarWidth(), 180);

    // The steps share one coordinator, so each starts from the width the last one left: after
    // -1000 the width is 160, -5 is dropped whole, and 25.5 then gives 185.5.
    const struct {
        double delta;
        double width;
        bool changed;
    } steps[] = {
        {500, 320, true},                     // stops at the upper bound
        {10, 320, false},                     // already there: nothing changes, nobody is told
        {50, 320, false},   {-10, 310, true}, // the movement beyond the bound is not remembered
        {-1000, 160, true}, {-5, 160, false}, {25.5, 185.5, true},
    };
    int notifications = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(coordinator.handleSidebarDrag(step.delta), step.changed) << step.delta;
        EXPECT_EQ(coordinator.sidebarWidth(), step.width) << step.delta;
        if (step.changed)
            ++notifications;
    }
    // Equal counts show that a clamped movement without effect sends no signal.
    EXPECT_EQ(spy.count(), notifications);
}

} // namespace
