/*
 * Drives ToastController on hand-advanced timers, so a toast's lifetime is checked to the
 * millisecond without waiting. Each fixture test gets a fresh controller and clock, shows toasts,
 * moves time to just before and then onto the expected end, and reads the state back. The sink
 * test works on the process-wide controller and sink instead, so it has to put the sink back to
 * empty when it is done.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "controls/toast/toast_controller.h"
#include "foundation/toast_sink.h"
#include "manual_timers.h"
#include "qt_printers.h"

using namespace pelu;
using pelu::test::ManualTimerSource;

namespace {

class ToastControllerTest : public ::testing::Test {
protected:
    // Declared before the controller because members are built in this order and the controller's
    // constructor takes it.
    ManualTimerSource timers;
    ToastController controller{timers};
};

TEST_F(ToastControllerTest, ToastGoesAwayAfterItsDuration)
{
    EXPECT_FALSE(controller.hasState());
    controller.show(QStringLiteral("Saved"), AppToastKind::success);
    ASSERT_TRUE(controller.state());
    EXPECT_EQ(*controller.state(), (ToastState{QStringLiteral("Saved"), AppToastKind::success, 2000, true}));
    // Checks both sides of the limit: at 1999 ms the toast still shows, at 2000 it is hidden.
    timers.advance(1999);
    EXPECT_TRUE(controller.visible());
    timers.advance(1);
    EXPECT_FALSE(controller.visible());
    // The hidden state keeps the toast's value.
    EXPECT_EQ(controller.message(), QStringLiteral("Saved"));
}

TEST_F(ToastControllerTest, ThreeToastsAtOnceShowTheLastForItsFullDuration)
{
    timers.advance(100);
    controller.show(QStringLiteral("one"), AppToastKind::info);
    controller.show(QStringLiteral("two"), AppToastKind::error);
    controller.show(QStringLiteral("three"), AppToastKind::warning);
    EXPECT_EQ(controller.message(), QStringLiteral("three"));
    // advanceTo takes a point in time, not a step. The toasts were shown at 100, so the last one
    // ends at 100 + 2000 = 2100.
    timers.advanceTo(2099);
    EXPECT_TRUE(controller.visible());
    timers.advanceTo(2100);
    EXPECT_FALSE(controller.visible());
}

TEST_F(ToastControllerTest, IdenticalToastKeepsItsKeyAndRestartsItsTimer)
{
    QSignalSpy spy(&controller, &ToastController::stateChanged);
    controller.show(QStringLiteral("Copied"), AppToastKind::success);
    const QString key = controller.stateKey();
    timers.advance(1500);
    controller.show(QStringLiteral("Copied"), AppToastKind::success);
    // Same value: the layer sees the same key, so nothing animates.
    EXPECT_EQ(controller.stateKey(), key);
    // Time is now 1500 + 1999 = 3499. The first show's timer would have ended at 2000, so a toast
    // still visible here proves the restart.
    timers.advance(1999);
    EXPECT_TRUE(controller.visible());
    timers.advance(1);
    EXPECT_FALSE(controller.visible());
    EXPECT_NE(controller.stateKey(), key);
    // One signal for each of the two shows and one for the hide: an equal toast is still
    // announced, though its key stays.
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(ToastControllerTest, DifferentKindOrMessageChangesTheKey)
{
    controller.show(QStringLiteral("Done"), AppToastKind::success);
    const QString key = controller.stateKey();
    controller.show(QStringLiteral("Done"), AppToastKind::error);
    EXPECT_NE(controller.stateKey(), key);
    // A new baseline, so that the last comparison differs in the message alone.
    const QString errorKey = controller.stateKey();
    controller.show(QStringLiteral("Done!"), AppToastKind::error);
    EXPECT_NE(controller.stateKey(), errorKey);
}

TEST_F(ToastControllerTest, CustomDurationAndStateEquality)
{
    controller.show(QStringLiteral("Long"), AppToastKind::info, 5000);
    timers.advance(4999);
    EXPECT_TRUE(controller.visible());
    timers.advance(1);
    EXPECT_FALSE(controller.visible());

    const ToastState a{QStringLiteral("x"), AppToastKind::info, 2000, true};
    EXPECT_EQ(qHash(a), qHash(ToastState{QStringLiteral("x"), AppToastKind::info, 2000, true}));
    EXPECT_NE(a, a.hidden());
    EXPECT_EQ(appToastKindText(AppToastKind::warning), QStringLiteral("AppToastKind.warning"));
}

TEST(ToastSinkTest, ToastsOfLowerAreasReachTheControllerOnceInstalled)
{
    ToastSink::install({});
    ToastSink::error(QStringLiteral("dropped"));
    EXPECT_NE(ToastController::instance()->message(), QStringLiteral("dropped"));

    ToastController::installAsToastSink();
    EXPECT_TRUE(ToastSink::installed());
    const struct {
        ToastSinkKind kind;
        AppToastKind expected;
    } cases[] = {{ToastSinkKind::success, AppToastKind::success},
                 {ToastSinkKind::error, AppToastKind::error},
                 {ToastSinkKind::info, AppToastKind::info},
                 {ToastSinkKind::warning, AppToastKind::warning}};
    for (const auto& c : cases) {
        // 3000 is not the default duration, so the comparison below also proves that the sink
        // passes the duration on.
        ToastSink::show(QStringLiteral("from below"), c.kind, 3000);
        const auto& state = ToastController::instance()->state();
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, (ToastState{QStringLiteral("from below"), c.expected, 3000, true}));
    }
    ToastSink::install({});
}

} // namespace
