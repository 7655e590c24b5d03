#include "core/desktop/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace desktop {
namespace {

const MenuEntry& Entry(const Tray& t, std::string_view id) {
  for (const auto& e : t.Menu())
    if (e.id == id) return e;
  ADD_FAILURE() << "no entry " << id;
  static MenuEntry none;
  return none;
}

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
  EXPECT_EQ(t.StatusTitle(), "In esecuzione");
}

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
  EXPECT_EQ(t.StatusTitle(), "feed unreachable");
  t.Click("restart");  // success leaves the title
  EXPECT_EQ(t.StatusTitle(), "feed unreachable");
  t.Tick();
  EXPECT_EQ(t.StatusTitle(), "ok");
  t.Click("quit");
  EXPECT_EQ(quits, 1);
}

TEST(Tray, CancellationRemovesTheTray) {
  std::mutex mu;
  std::vector<std::string> lines;
  auto ctx = base::Context::Background().WithCancel();
  std::atomic<bool> returned = false;
  std::thread runner([&] {
    TrayOptions o;
    o.Name = "Vorn Ostrel";
    o.Version = "0.8.105";
    o.Status = [] { return "avvio"; };
    o.Log = [&](std::string_view l) {
      std::lock_guard g(mu);
      lines.emplace_back(l);
    };
    RunTray(ctx, o);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  ctx.Cancel();
  runner.join();
  std::lock_guard g(mu);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("Vorn Ostrel 0.8.105"), std::string::npos);
  EXPECT_NE(lines.back().find("removed"), std::string::npos);
}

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
