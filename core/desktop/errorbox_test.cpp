#include "core/desktop/errorbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/desktop/testing/fakebus.h"

namespace desktop {
namespace {

using desktoptest::Answer;
using std::chrono_literals::operator""ms;

// When the stop signal comes.
enum class Stop { kNone, kOnceShown, kBefore };

// The box goes when it is answered (its action, the user's closing) or a stop signal comes; a
// box that the service has closed itself is not closed again, and a stop that came first shows
// none. When only the bound ends the wait, the box stays for the user to dismiss.
TEST(ErrorBox, TheBoxGoesOnlyWhenAnsweredOrStopped) {
  struct Case {
    const char* what;
    Answer answer;
    Stop stop;
    std::chrono::milliseconds wait;
    bool shows;
    // The CloseNotification calls the service sees; nullopt: either none or one, as the
    // service's own closing arrives before the program leaves or after.
    std::optional<std::vector<uint32_t>> closes;
    std::vector<uint32_t> left_on_screen;
  };
  // A wait that only an answer or a stop ends in a test.
  constexpr auto kLong = kErrorBoxWait;
  const Case cases[] = {
      {"action, the box left on screen", Answer::kAction, Stop::kNone, kLong, true, {{1}}, {}},
      {"closed by the user", Answer::kClosed, Stop::kNone, kLong, true, {{}}, {}},
      {"action, then closed by the service",
       Answer::kActionAndClosed,
       Stop::kNone,
       kLong,
       true,
       std::nullopt,
       {}},
      // Nobody answers: only the bound ends the wait; a short one stands for the 120 seconds.
      {"bound", Answer::kNothing, Stop::kNone, 50ms, true, {{}}, {1}},
      {"bound already past", Answer::kNothing, Stop::kNone, 0ms, true, {{}}, {1}},
      {"stop signal", Answer::kNothing, Stop::kOnceShown, kLong, true, {{1}}, {}},
      {"stop signal before the box", Answer::kNothing, Stop::kBefore, kLong, false, {{}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktoptest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    desktoptest::FakeNotifications service(bus.address(), c.answer);
    ASSERT_EQ(service.error(), "");
    auto stop = base::Context::Background().WithCancel();
    if (c.stop == Stop::kBefore) stop.Cancel();
    std::thread signal;
    if (c.stop == Stop::kOnceShown) {
      signal = std::thread([&] {
        if (service.WaitReceived(1)) stop.Cancel();
      });
    }
    const auto shown = ShowErrorBox(stop, "Vorn Ostrel", "invalid Ostrel desktop arguments",
                                    {bus.address(), c.wait});
    if (signal.joinable()) signal.join();
    EXPECT_TRUE(shown.has_value()) << shown.error().What();
    EXPECT_EQ(stop.Done(), c.stop != Stop::kNone);
    // Notify is answered once the service has recorded it, so the record is complete.
    const auto received = service.Received();
    ASSERT_EQ(received.size(), c.shows ? 1u : 0u);
    if (c.shows) {
      EXPECT_EQ(received[0].body, "invalid Ostrel desktop arguments");
      // The box does not expire by itself either.
      EXPECT_EQ(received[0].timeout, 0);
    }
    // A close call that outlasted its time limit may reach the service after the return.
    if (c.closes) {
      EXPECT_TRUE(service.WaitClosed(c.closes->size()));
      EXPECT_EQ(service.CloseCalls(), *c.closes);
    } else {
      EXPECT_LE(service.CloseCalls().size(), 1u);
    }
    EXPECT_EQ(service.Shown(), c.left_on_screen);
  }
}

// Lowers the process's limit of open descriptors so that exactly `spare` more can be opened (the
// gaps below the highest open one are filled first); puts everything back when it ends.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    null_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_ < 0) return;
    int highest = null_;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    // The listing's own descriptor is closed by now.
    while (highest > null_ && ::fcntl(highest, F_GETFD) == -1) --highest;
    for (int fd = 0; fd < highest; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1 && ::dup3(null_, fd, O_CLOEXEC) == fd) fillers_.push_back(fd);
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (set_) (void)::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : fillers_) ::close(fd);
    if (null_ >= 0) ::close(null_);
  }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  int null_ = -1;
  std::vector<int> fillers_;
  bool set_ = false;
};

// The connection to the bus takes the last descriptor the process may open, so the wait has no
// wake-up descriptor and fails at once: nobody has answered the box shown by then, so it stays as
// after the bound, and the failure comes back.
TEST(ErrorBox, AFailedWaitLeavesTheBoxOnScreen) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  desktoptest::FakeNotifications service(bus.address(), Answer::kNothing);
  ASSERT_EQ(service.error(), "");
  const base::Context ctx = base::Context::Background();
  // The same calls once under the usual limit: the sanitizers' type checks open a pipe when they
  // first meet a type, which the lowered limit would refuse.
  ASSERT_TRUE(ShowErrorBox(ctx, "Vorn Ostrel", "warm-up", {bus.address(), 1ms}).has_value());
  base::Status shown;
  {
    DescriptorLimit limit(1);
    ASSERT_TRUE(limit.set());
    shown = ShowErrorBox(ctx, "Vorn Ostrel", "invalid Ostrel desktop arguments",
                         {bus.address(), kErrorBoxWait});
  }
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().What(), "no wake-up descriptor");
  EXPECT_EQ(service.Received().size(), 2u);
  EXPECT_EQ(service.CloseCalls(), std::vector<uint32_t>{});
  EXPECT_EQ(service.Shown(), (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace desktop
