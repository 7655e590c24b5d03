/*
 * Tests the tray two ways: Tray's menu model is driven directly through Click and Tick, and
 * RunTray runs on its own thread against a private bus with a fake watcher and host, or with none,
 * while a Lines sink collects what it writes. RunningTray owns the cancellable context and the
 * thread, so Stop or leaving its scope cancels and joins. TrayOnTheBus sets up the bus, watcher
 * and host in SetUp before Start launches the tray with the test's TrayTicks. Because the tray
 * answers on other threads, checks poll with Eventually under kHangGuard instead of reading once.
 * The last test gives OpenOstrel a recording starter, so no program is launched.
 */
#include "core/desktop/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "core/desktop/icon.h"
#include "core/desktop/testing/fakebus.h"
#include "tests/support/eventually.h"

namespace desktop {
namespace {

// Finds the top-level entry with `id`; when none matches it records a test failure and returns a
// static default entry, so callers can still read fields without a dangling reference.
const MenuEntry& Entry(const Tray& t, std::string_view id) {
  for (const auto& e : t.Menu())
    if (e.id == id) return e;
  ADD_FAILURE() << "no entry " << id;
  static MenuEntry none;
  return none;
}

// Only Status is set, so Restart and Update are hidden while Quit still shows; the seven entries
// are the ones the bus test below lists in order.
TEST(Tray, MenuHidesAbsentActionsAndKeepsQuit) {
  TrayOptions o;
  o.Name = "Vorn Ostrel";
  o.Version = "0.8.105";
  o.Status = [] { return "In esecuzione"; };
  Tray t(o);
  ASSERT_EQ(t.Menu().size(), 7u);
  EXPECT_EQ(t.StatusTitle(), "In esecuzione");
  EXPECT_TRUE(Entry(t, "status").disabled);
  EXPECT_TRUE(Entry(t, "version").disabled);
  EXPECT_EQ(Entry(t, "version").title, "0.8.105");
  EXPECT_TRUE(Entry(t, "update").hidden);
  EXPECT_TRUE(Entry(t, "restart").hidden);
  EXPECT_FALSE(Entry(t, "quit").hidden);
  EXPECT_EQ(Entry(t, "quit").title, "Esci");
  // No addresses: the default one.
  ASSERT_EQ(Entry(t, "servers").submenu.size(), 1u);
  EXPECT_EQ(Entry(t, "servers").submenu[0].title, "http://127.0.0.1:8008");
  t.Click("quit");  // absent: nothing happens
  t.Click("restart");
  // Neither click returned an error, so the title is still Status's text.
  EXPECT_EQ(t.StatusTitle(), "In esecuzione");
}

// Update fails and Restart succeeds: the error text replaces the status title, a later successful
// click leaves it as it is, and only Tick reads Status again.
TEST(Tray, FailedActionShowsItsErrorUntilTheNextTick) {
  int quits = 0;
  TrayOptions o;
  o.Status = [] { return "ok"; };
  o.Ostrels = [] { return std::vector<std::string>{"http://a:1", "https://b:2"}; };
  o.Restart = [] { return base::Status(); };
  o.Update = [] { return base::Status(base::Fail("feed unreachable")); };
  o.Quit = [&] {
    ++quits;
    return base::Status();
  };
  Tray t(o);
  EXPECT_FALSE(Entry(t, "update").hidden);
  EXPECT_FALSE(Entry(t, "restart").hidden);
  ASSERT_EQ(Entry(t, "servers").submenu.size(), 2u);
  EXPECT_EQ(Entry(t, "servers").submenu[1].title, "https://b:2");
  t.Click("update");
  // The title is the error's text alone, with no prefix added.
  EXPECT_EQ(t.StatusTitle(), "feed unreachable");
  t.Click("restart");  // success leaves the title
  EXPECT_EQ(t.StatusTitle(), "feed unreachable");
  t.Tick();
  EXPECT_EQ(t.StatusTitle(), "ok");
  t.Click("quit");
  // Quit is called once per click, and its success changes no title.
  EXPECT_EQ(quits, 1);
}

// Lines written by a tray, safe to read while it runs.
class Lines {
 public:
  // The returned function captures `this`, so the Lines must outlive every tray that writes to it;
  // each call appends under the mutex because RunTray writes from its own thread.
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view l) {
      std::lock_guard g(mu_);
      lines_.emplace_back(l);
    };
  }
  // Returns a copy so a caller can iterate while the tray keeps appending.
  std::vector<std::string> Get() {
    std::lock_guard g(mu_);
    return lines_;
  }
  // Matches `part` anywhere in any line, not only as a whole line.
  bool Has(std::string_view part) {
    for (const auto& l : Get())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A tray running on its own thread until the object ends.
class RunningTray {
 public:
  // The thread starts in the initializer list and its lambda uses ctx_ and returned_; both are
  // declared before thread_, so they are constructed before the thread can touch them. Options and
  // host are moved into the lambda, so the caller's copies may go away.
  RunningTray(TrayOptions options, TrayHost host)
      : thread_([this, options = std::move(options), host = std::move(host)] {
          RunTray(ctx_, options, host);
          // Set only after RunTray returns, which lets tests tell a tray still running from one
          // that has finished.
          returned_ = true;
        }) {}
  ~RunningTray() { Stop(); }
  // Cancelling first is what lets RunTray return; join then waits for it, and the joinable check
  // makes the destructor's Stop after an explicit one skip the join.
  void Stop() {
    ctx_.Cancel();
    if (thread_.joinable()) thread_.join();
  }
  bool returned() const { return returned_; }

 private:
  base::Context ctx_ = base::Context::Background().WithCancel();
  std::atomic<bool> returned_ = false;
  std::thread thread_;
};

// Name and version give the tooltip "Vorn Ostrel 0.8.105"; no action is set.
TrayOptions RunnerOptions() {
  TrayOptions o;
  o.Name = "Vorn Ostrel";
  o.Version = "0.8.105";
  o.Status = [] { return "Ostrel locale attivo"; };
  return o;
}

// Three ways the icon cannot be shown; each must give the text form, stay running until cancelled,
// and write the removal last.
TEST(Tray, WithoutABusOrNotificationAreaTheTrayIsTextUntilCancelled) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  // This watcher is created refusing, which the "refused" case needs; `empty` is a bus with no
  // watcher at all.
  desktoptest::FakeWatcher refusing(bus.address(), true);
  ASSERT_EQ(refusing.error(), "");
  desktoptest::PrivateBus empty;
  ASSERT_FALSE(empty.address().empty()) << empty.error();
  struct Case {
    const char* what;
    std::string bus;
    const char* notice;
  };
  // Notices are compared by prefix and by the shared suffix only, since the text between them,
  // such as the connection error, varies.
  const Case cases[] = {
      {"no session bus", "unix:path=/nonexistent/bus", "tray: no session bus: "},
      {"no watcher", empty.address(), "tray: no notification area on the session bus"},
      {"refused", bus.address(), "tray: the notification area refused the tray icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines lines;
    {
      RunningTray tray(RunnerOptions(), {c.bus, nullptr, {}, lines.Sink()});
      // The "tray: quit" line comes from the last menu entry, so once it is there the whole text
      // menu has been written.
      ASSERT_TRUE(testsupport::Eventually([&] { return lines.Has("tray: quit"); },
                                          desktoptest::kHangGuard));
      // Writing the text form does not end the tray; it returns only after Stop cancels its
      // context.
      EXPECT_FALSE(tray.returned());
      tray.Stop();
      EXPECT_TRUE(tray.returned());
    }
    const auto got = lines.Get();
    // At least the notice, the icon line and the removal line.
    ASSERT_GE(got.size(), 3u);
    EXPECT_TRUE(got[0].starts_with(c.notice)) << got[0];
    EXPECT_TRUE(got[0].ends_with("; the tray is written here as text")) << got[0];
    EXPECT_EQ(got[1], "tray: icon \"Vorn Ostrel 0.8.105\"");
    EXPECT_EQ(got.back(), "tray: removed");
    int notices = 0;
    for (const auto& l : got) {
      EXPECT_TRUE(l.starts_with("tray: ")) << l;
      notices += l.ends_with("; the tray is written here as text");
    }
    // The text-form notice is written exactly once, and every line carries the "tray: " prefix.
    EXPECT_EQ(notices, 1);
  }
}

// A tray on a private session bus with a notification area, its clock in the test's hand.
class TrayOnTheBus : public ::testing::Test {
 protected:
  // Order matters: the bus must exist before the watcher and host connect to its address, and an
  // error from either stops the test before any tray starts.
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << bus_.error();
    watcher_.emplace(bus_.address());
    ASSERT_EQ(watcher_->error(), "");
    host_.emplace(bus_.address());
    ASSERT_EQ(host_->error(), "");
  }
  // Starts the tray and waits until its item has registered; its service name.
  std::string Start(TrayOptions options) {
    // A server click is recorded in opened_ instead of starting a browser; the lock is needed
    // because the menu watcher's thread calls this while the test reads.
    TrayHost host{bus_.address(), &ticks_,
                  [this](std::string_view a) {
                    std::lock_guard g(mu_);
                    opened_.emplace_back(a);
                    return base::Status();
                  },
                  lines_.Sink()};
    tray_.emplace(std::move(options), std::move(host));
    // Waits for one registration; an empty name tells the caller it never came.
    if (!watcher_->WaitRegistered(1)) return "";
    return watcher_->Registered().front();
  }
  // The menu entry titled `label`, waiting (within the hang guard) until there is one.
  std::optional<desktoptest::MenuNode> Entry(const std::string& service, const std::string& label) {
    std::optional<desktoptest::MenuNode> found;
    // Polls because menu updates arrive asynchronously; if the hang guard runs out, the result
    // stays empty and the caller's ASSERT fails.
    testsupport::Eventually(
        [&] {
          auto layout = host_->Layout(service);
          if (!layout) return false;
          if (const auto* n = desktoptest::FindLabel(*layout, label)) found = *n;
          return found.has_value();
        },
        desktoptest::kHangGuard);
    return found;
  }
  std::vector<std::string> Opened() {
    std::lock_guard g(mu_);
    return opened_;
  }

  desktoptest::PrivateBus bus_;
  std::optional<desktoptest::FakeWatcher> watcher_;
  std::optional<desktoptest::Host> host_;
  TrayTicks ticks_;
  Lines lines_;
  std::mutex mu_;
  std::vector<std::string> opened_;
  // Declared last so it is destroyed first: the tray is cancelled and joined while the bus,
  // watcher, host, lines and opened_ it uses still exist.
  std::optional<RunningTray> tray_;
};

TEST_F(TrayOnTheBus, ItemShowsTheIconTooltipAndMenu) {
  TrayOptions o = RunnerOptions();
  o.Restart = [] { return base::Status(); };
  o.Quit = [] { return base::Status(); };
  const std::string service = Start(o);
  ASSERT_FALSE(service.empty());
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;
  // With a notification area present, nothing goes to the log.
  EXPECT_EQ(lines_.Get(), std::vector<std::string>{});

  // The tooltip title is Name, a space, then Version.
  EXPECT_EQ(host_->ToolTipTitle(service).value_or("?"), "Vorn Ostrel 0.8.105");
  EXPECT_EQ(host_->Text(service, "Status").value_or("?"), "Active");
  EXPECT_EQ(host_->Text(service, "ItemIsMenu").value_or("?"), "true");
  auto icons = host_->IconPixmap(service);
  ASSERT_TRUE(icons.has_value()) << icons.error().What();
  ASSERT_EQ(icons->size(), 1u);
  const Pixmap& icon = icons->front();
  ASSERT_EQ(icon.width, 64);
  ASSERT_EQ(icon.height, 64);
  // 64 × 64 pixels at 4 bytes each is 16384 bytes.
  ASSERT_EQ(icon.argb.size(), 64u * 64 * 4);
  // ARGB in network order: a transparent corner, the teal disc at the top, the white V.
  auto pixel = [&](int x, int y) { return icon.argb.substr(size_t(y * 64 + x) * 4, 4); };
  // The first byte is alpha, so a zero there is enough for a transparent corner.
  EXPECT_EQ(pixel(0, 0)[0], '\0');
  EXPECT_EQ(pixel(32, 6), std::string("\xff\x0f\x76\x6e", 4));
  EXPECT_EQ(pixel(32, 44), std::string("\xff\xff\xff\xff", 4));

  auto layout = host_->Layout(service);
  ASSERT_TRUE(layout.has_value()) << layout.error().What();
  // The root's children are shown as the menu itself.
  EXPECT_EQ(layout->Prop("children-display"), "submenu");
  struct Case {
    const char* label;
    const char* tooltip;
    const char* enabled;
    const char* visible;
    const char* type;
  };
  // One row per top-level entry in order: status and version are disabled, the update entry is
  // sent but invisible because Update is unset, and the separator expects empty label, tooltip and
  // enabled values.
  const Case cases[] = {
      {"Ostrel locale attivo", "Stato locale", "false", "true", ""},
      {"0.8.105", "Versione", "false", "true", ""},
      {"Vorn Ostrel", "Apri un Vorn Ostrel autorizzato", "true", "true", ""},
      {"", "", "", "true", "separator"},
      {"Controlla aggiornamenti", "Verifica il feed firmato di Ostrel", "true", "false", ""},
      {"Riavvia", "Attende le operazioni in corso", "true", "true", ""},
      {"Esci", "Arresto sicuro", "true", "true", ""},
  };
  ASSERT_EQ(layout->children.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const desktoptest::MenuNode& n = layout->children[i];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(n.Prop("label"), c.label);
    EXPECT_EQ(n.Prop("accessible-desc"), c.tooltip);
    EXPECT_EQ(n.Prop("enabled"), c.enabled);
    EXPECT_EQ(n.Prop("visible"), c.visible);
    EXPECT_EQ(n.Prop("type"), c.type);
  }
  // The servers' submenu holds the default address when there is none.
  const desktoptest::MenuNode& servers = layout->children[2];
  // The servers entry opens a submenu; with Ostrels unset it holds one child with the default
  // address, enabled so it can be clicked.
  EXPECT_EQ(servers.Prop("children-display"), "submenu");
  ASSERT_EQ(servers.children.size(), 1u);
  EXPECT_EQ(servers.children[0].Prop("label"), "http://127.0.0.1:8008");
  EXPECT_EQ(servers.children[0].Prop("accessible-desc"), "Apri Ostrel");
  EXPECT_EQ(servers.children[0].Prop("enabled"), "true");
}

TEST_F(TrayOnTheBus, ClicksCallTheActionsAndAFailureShowsUntilTheNextTick) {
  std::atomic<int> restarts = 0, quits = 0;
  TrayOptions o = RunnerOptions();
  // Two addresses, one an IPv6 literal, so the servers submenu holds two entries.
  o.Ostrels = [] { return std::vector<std::string>{"http://[::1]:9000", "http://10.0.0.2:8008"}; };
  o.Restart = [&] {
    ++restarts;
    // The error text carries underscores so their escaping in menu labels is checked.
    return base::Status(base::Fail("ostrel_update_starting: attendere"));
  };
  o.Quit = [&] {
    ++quits;
    return base::Status();
  };
  const std::string service = Start(o);
  ASSERT_FALSE(service.empty());

  auto restart = Entry(service, "Riavvia");
  ASSERT_TRUE(restart.has_value());
  // has_value means the host's click call itself went through, not that the action succeeded.
  ASSERT_TRUE(host_->Click(service, restart->id).has_value());
  // The menu protocol takes "_" for an access key: the error's own is written twice.
  EXPECT_TRUE(Entry(service, "ostrel__update__starting: attendere").has_value());
  EXPECT_EQ(restarts, 1);
  // The tick reads Status again, replacing the error title in the menu.
  ticks_.Tick();
  EXPECT_TRUE(Entry(service, "Ostrel locale attivo").has_value());

  // The address is a child of the servers submenu, found by its label.
  auto server = Entry(service, "http://10.0.0.2:8008");
  ASSERT_TRUE(server.has_value());
  ASSERT_TRUE(host_->Click(service, server->id).has_value());
  // Opening runs on the tray's thread, so the test polls for it.
  EXPECT_TRUE(testsupport::Eventually([&] { return !Opened().empty(); }, desktoptest::kHangGuard));
  EXPECT_EQ(Opened(), std::vector<std::string>{"http://10.0.0.2:8008"});

  auto quit = Entry(service, "Esci");
  ASSERT_TRUE(quit.has_value());
  ASSERT_TRUE(host_->Click(service, quit->id).has_value());
  EXPECT_TRUE(testsupport::Eventually([&] { return quits == 1; }, desktoptest::kHangGuard));
  // A click on the disabled status entry or on an unknown one calls nothing: clicks are handled
  // in order, so once a later quit has been handled, an action of theirs would have run.
  EXPECT_TRUE(host_->Click(service, Entry(service, "Ostrel locale attivo")->id).has_value());
  // An id no entry has makes the click call itself fail.
  EXPECT_FALSE(host_->Click(service, 999).has_value());
  ASSERT_TRUE(host_->Click(service, quit->id).has_value());
  EXPECT_TRUE(testsupport::Eventually([&] { return quits == 2; }, desktoptest::kHangGuard));
  // Still one restart and one opened address: the status click and the unknown id ran nothing.
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(Opened().size(), 1u);
}

TEST_F(TrayOnTheBus, CancellationRemovesTheItemOnce) {
  const std::string service = Start(RunnerOptions());
  ASSERT_FALSE(service.empty());
  EXPECT_FALSE(tray_->returned());
  // Nothing is removed while the tray runs.
  EXPECT_EQ(watcher_->Removed(), std::vector<std::string>{});
  tray_->Stop();
  EXPECT_TRUE(tray_->returned());
  ASSERT_TRUE(watcher_->WaitRemoved(1));
  EXPECT_EQ(watcher_->Removed(), std::vector<std::string>{service});
  // After removal the item's menu can no longer be read from the bus.
  EXPECT_FALSE(host_->Layout(service).has_value());
  // The icon path writes no line, not even on removal.
  EXPECT_EQ(lines_.Get(), std::vector<std::string>{});
}

// A panel started after the program: the tray is text until the notification area appears, then
// an icon for good, a restarted panel included; the switch is written once.
TEST(Tray, ANotificationAreaThatAppearsLaterTakesTheIcon) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  desktoptest::Host host(bus.address());
  ASSERT_EQ(host.error(), "");
  std::mutex mu;
  // Shared with the tray's thread through Status, hence the mutex in both readers and setStatus.
  std::string status = "Ostrel locale attivo";
  std::atomic<int> quits = 0;
  TrayOptions o = RunnerOptions();
  o.Status = [&] {
    std::lock_guard g(mu);
    return status;
  };
  o.Quit = [&] {
    ++quits;
    return base::Status();
  };
  auto setStatus = [&](std::string text) {
    std::lock_guard g(mu);
    status = std::move(text);
  };
  // Whether the menu of `service` has an entry titled `label`, waiting (within the hang guard)
  // until it has; its id in `id`.
  auto has = [&](const std::string& service, const std::string& label, int32_t* id = nullptr) {
    return testsupport::Eventually(
        [&] {
          auto layout = host.Layout(service);
          const desktoptest::MenuNode* n =
              layout ? desktoptest::FindLabel(*layout, label) : nullptr;
          // The id is written on each poll that finds the label, so it holds the last match.
          if (n != nullptr && id != nullptr) *id = n->id;
          return n != nullptr;
        },
        desktoptest::kHangGuard);
  };
  // This line must appear exactly once, however often the panel comes back.
  constexpr char kSwitch[] =
      "tray: a notification area has appeared; the tray is shown there as an icon";
  TrayTicks ticks;
  Lines lines;
  RunningTray tray(
      o, {bus.address(), &ticks, [](std::string_view) { return base::Status(); }, lines.Sink()});
  ASSERT_TRUE(
      testsupport::Eventually([&] { return lines.Has("tray: quit"); }, desktoptest::kHangGuard));
  // The text form follows the status until the panel comes.
  setStatus("in attesa");
  // The tick makes the text form write the new status line.
  ticks.Tick();
  ASSERT_TRUE(testsupport::Eventually([&] { return lines.Has("tray: status \"in attesa\""); },
                                      desktoptest::kHangGuard));

  // Created only after the text form is running, and held in an optional so the test can later
  // destroy and recreate it as a restarted panel.
  std::optional<desktoptest::FakeWatcher> watcher(std::in_place, bus.address());
  ASSERT_EQ(watcher->error(), "");
  ASSERT_TRUE(watcher->WaitRegistered(1));
  const std::string service = watcher->Registered().front();
  // The switch line confirms the tray noticed the late watcher by itself.
  ASSERT_TRUE(testsupport::Eventually([&] { return lines.Has(kSwitch); }, desktoptest::kHangGuard));
  EXPECT_EQ(host.ToolTipTitle(service).value_or("?"), "Vorn Ostrel 0.8.105");
  // The icon shows the status the text form showed last, and from now on the status changes.
  EXPECT_TRUE(has(service, "in attesa"));
  // From here status changes go to the menu and not to the log, which the loop at the end checks.
  setStatus("Ostrel locale attivo");
  ticks.Tick();
  EXPECT_TRUE(has(service, "Ostrel locale attivo"));
  int32_t quit = 0;
  ASSERT_TRUE(has(service, "Esci", &quit));
  ASSERT_TRUE(host.Click(service, quit).has_value());
  EXPECT_TRUE(testsupport::Eventually([&] { return quits == 1; }, desktoptest::kHangGuard));

  // The panel restarts: the item registers with the new one, and nothing more is written.
  watcher.reset();
  // Waits until the watcher's name has no owner, so the new watcher is a fresh owner the tray must
  // notice.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return host.HasOwner("org.kde.StatusNotifierWatcher") == false; },
      desktoptest::kHangGuard));
  watcher.emplace(bus.address());
  ASSERT_EQ(watcher->error(), "");
  ASSERT_TRUE(watcher->WaitRegistered(1));
  // The item registers again under the same service name.
  EXPECT_EQ(watcher->Registered(), std::vector<std::string>{service});
  tray.Stop();
  EXPECT_TRUE(tray.returned());
  // Cancelling removes the item from the second watcher.
  EXPECT_TRUE(watcher->WaitRemoved(1));

  const auto got = lines.Get();
  ASSERT_FALSE(got.empty());
  // The log starts in text form, before the panel came.
  EXPECT_TRUE(got.front().starts_with("tray: no notification area on the session bus"))
      << got.front();
  int switches = 0;
  for (const auto& l : got) {
    EXPECT_TRUE(l.starts_with("tray: ")) << l;
    EXPECT_NE(l, "tray: status \"Ostrel locale attivo\"");
    // Once the icon took over, cancelling writes no "tray: removed" line; that belongs to the text
    // form.
    EXPECT_NE(l, "tray: removed");
    switches += l == kSwitch;
  }
  EXPECT_EQ(switches, 1);
}

// A panel that comes later but refuses the icon: the tray stays text, and the refusal is said.
TEST(Tray, ALateNotificationAreaThatRefusesLeavesTheTextForm) {
  desktoptest::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  TrayTicks ticks;
  Lines lines;
  std::mutex mu;
  std::string status = "Ostrel locale attivo";
  TrayOptions o = RunnerOptions();
  o.Status = [&] {
    std::lock_guard g(mu);
    return status;
  };
  RunningTray tray(o, {bus.address(), &ticks, {}, lines.Sink()});
  ASSERT_TRUE(
      testsupport::Eventually([&] { return lines.Has("tray: quit"); }, desktoptest::kHangGuard));
  // The refusing watcher appears only after the text form is running.
  desktoptest::FakeWatcher refusing(bus.address(), true);
  ASSERT_EQ(refusing.error(), "");
  ASSERT_TRUE(testsupport::Eventually([&] { return lines.Has("; the tray stays here as text"); },
                                      desktoptest::kHangGuard));
  {
    std::lock_guard g(mu);
    status = "ancora testo";
  }
  // After the refusal the text form still follows the status.
  ticks.Tick();
  ASSERT_TRUE(testsupport::Eventually([&] { return lines.Has("tray: status \"ancora testo\""); },
                                      desktoptest::kHangGuard));
  tray.Stop();
  const auto got = lines.Get();
  ASSERT_FALSE(got.empty());
  // The tray is still text, so its removal is written.
  EXPECT_EQ(got.back(), "tray: removed");
  int refusals = 0;
  for (const auto& l : got) {
    // No switch line may appear, since the icon was never taken.
    EXPECT_EQ(l.find("has appeared"), std::string::npos) << l;
    refusals += l.starts_with("tray: the notification area refused the tray icon: ") &&
                l.ends_with("; the tray stays here as text");
  }
  EXPECT_EQ(refusals, 1);
}

// Scheme matching ignores case, so "HTTPS" opens; other schemes start nothing and return success,
// and strings that do not parse return an error and start nothing. When it opens, the path ends in
// /xdg-open and the address is passed unchanged as the only argument.
TEST(OpenOstrel, OnlyWebAddressesStartTheOpener) {
  struct Case {
    const char* address;
    bool opens;
    bool fails;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8008", true, false}, {"HTTPS://[::1]:8443/x", true, false},
      {"file:///etc/passwd", false, false},   {"mailto:a@b.c", false, false},
      {"no scheme here", false, true},        {"http://[::1/", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<platform::Command> started;
    auto st = OpenOstrel(c.address, [&](const platform::Command& cmd) {
      started.push_back(cmd);
      return base::Status();
    });
    // A failure is a Status without a value.
    EXPECT_EQ(!st.has_value(), c.fails);
    ASSERT_EQ(started.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_TRUE(started[0].path.ends_with("/xdg-open"));
      EXPECT_EQ(started[0].args, std::vector<std::string>{c.address});
    }
  }
}

}  // namespace
}  // namespace desktop
