#include "core/desktop/errorbox.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "core/desktop/testing/fakebus.h"

namespace desktop {
namespace {

using desktoptest::Answer;
using std::chrono_literals::operator""ms;

// Whichever way the box ends (the user's action, the bound, a stop signal), it is not left on
// screen; a box that the service has closed itself is not closed again.
TEST(ErrorBox, NoWayOutLeavesTheBoxOnScreen) {
  struct Case {
    const char* what;
    Answer answer;
    bool stop;  // a stop signal comes once the box shows
    std::chrono::milliseconds wait;
    // The CloseNotification calls the service sees; nullopt: either none or one, as the
    // service's own closing arrives before the program leaves or after.
    std::optional<std::vector<uint32_t>> closes;
  };
  const Case cases[] = {
      {"action, the box left on screen", Answer::kAction, false, kErrorBoxWait, {{1}}},
      {"closed by the user", Answer::kClosed, false, kErrorBoxWait, {{}}},
      {"action, then closed by the service", Answer::kActionAndClosed, false, kErrorBoxWait,
       std::nullopt},
      // Nobody answers: only the bound ends the wait; a short one stands for the 120 seconds.
      {"bound", Answer::kNothing, false, 50ms, {{1}}},
      {"bound already past", Answer::kNothing, false, 0ms, {{1}}},
      {"stop signal", Answer::kNothing, true, kErrorBoxWait, {{1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktoptest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    desktoptest::FakeNotifications service(bus.address(), c.answer);
    ASSERT_EQ(service.error(), "");
    auto stop = base::Context::Background().WithCancel();
    std::thread signal;
    if (c.stop) {
      signal = std::thread([&] {
        if (service.WaitReceived(1)) stop.Cancel();
      });
    }
    const auto shown = ShowErrorBox(stop, "Vorn Ostrel", "invalid Ostrel desktop arguments",
                                    {bus.address(), c.wait});
    if (signal.joinable()) signal.join();
    EXPECT_TRUE(shown.has_value()) << shown.error().What();
    EXPECT_EQ(stop.Done(), c.stop);
    ASSERT_EQ(service.Received().size(), 1u);
    EXPECT_EQ(service.Received()[0].body, "invalid Ostrel desktop arguments");
    // The close call is made before ShowErrorBox returns, so the record is complete.
    if (c.closes) {
      EXPECT_EQ(service.CloseCalls(), *c.closes);
    } else {
      EXPECT_LE(service.CloseCalls().size(), 1u);
    }
    EXPECT_EQ(service.Shown(), std::vector<uint32_t>{});
  }
}

}  // namespace
}  // namespace desktop
