#include "core/desktop/tray.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

#include "core/base/url.h"
#include "core/desktop/icon.h"
#include "core/desktop/internal/statusnotifier.h"
#include "core/desktop/sessionbus.h"

namespace desktop {

namespace {

constexpr auto kTick = std::chrono::seconds(2);

std::string Describe(const MenuEntry& e, std::string_view indent) {
  std::string out = std::string(indent) + e.id + ": \"" + e.title + "\"";
  if (!e.tooltip.empty()) out += " (" + e.tooltip + ")";
  if (e.disabled) out += " disabled";
  if (e.hidden) out += " hidden";
  for (const auto& s : e.submenu) out += "\n" + Describe(s, std::string(indent) + "  ");
  return out;
}

// What the menu watcher waits for: clicks, ticks and the end.
class Events {
 public:
  enum Kind { kClick, kTick, kClock, kEnd };
  void Push(internal::Click c) {
    std::lock_guard g(mu_);
    clicks_.push_back(std::move(c));
    cv_.notify_all();
  }
  void Tick() {
    std::lock_guard g(mu_);
    ++ticks_;
    cv_.notify_all();
  }
  void Cancel() {
    std::lock_guard g(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // The next event, or kClock when `until` passes first.
  Kind Next(std::chrono::steady_clock::time_point until, internal::Click& click) {
    std::unique_lock l(mu_);
    auto ready = [&] { return ended_ || ticks_ > 0 || !clicks_.empty(); };
    if (until == std::chrono::steady_clock::time_point::max()) {
      cv_.wait(l, ready);
    } else if (!cv_.wait_until(l, until, ready)) {
      return kClock;
    }
    if (ended_) return kEnd;
    if (!clicks_.empty()) {
      click = std::move(clicks_.front());
      clicks_.pop_front();
      return kClick;
    }
    --ticks_;
    return kTick;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<internal::Click> clicks_;
  int ticks_ = 0;
  bool ended_ = false;
};

// The menu watcher: calls the actions of clicks and re-reads the status at every tick (every 2
// seconds, or a test's ticks), handing each status title to `show`.
void Watch(Tray& tray, Events& events, bool manual,
           const std::function<base::Status(std::string_view)>& open,
           const std::function<void(const std::string&)>& show) {
  auto next = std::chrono::steady_clock::now() + kTick;
  for (;;) {
    internal::Click click;
    switch (events.Next(manual ? std::chrono::steady_clock::time_point::max() : next, click)) {
      case Events::kEnd:
        return;
      case Events::kClock:
        next = std::chrono::steady_clock::now() + kTick;
        [[fallthrough]];
      case Events::kTick:
        tray.Tick();
        break;
      case Events::kClick:
        if (click.id == "server") {
          (void)open(click.address);  // errors ignored: the browser shows its own
        } else {
          tray.Click(click.id);
        }
        break;
    }
    show(tray.StatusTitle());
  }
}

}  // namespace

std::vector<MenuEntry> BuildMenu(const TrayOptions& o) {
  std::vector<MenuEntry> menu;
  menu.push_back({"status", o.Status ? o.Status() : "", "Stato locale", true, false, {}});
  menu.push_back({"version", o.Version, "Versione", true, false, {}});
  MenuEntry servers{"servers", "Vorn Ostrel", "Apri un Vorn Ostrel autorizzato", false, false, {}};
  std::vector<std::string> addresses;
  if (o.Ostrels) addresses = o.Ostrels();
  if (addresses.empty()) addresses.push_back(kDefaultOstrel);
  for (auto& a : addresses)
    servers.submenu.push_back({"server", a, "Apri Ostrel", false, false, {}});
  menu.push_back(std::move(servers));
  menu.push_back({"separator", "", "", false, false, {}});
  menu.push_back({"update",
                  "Controlla aggiornamenti",
                  "Verifica il feed firmato di Ostrel",
                  false,
                  !o.Update,
                  {}});
  menu.push_back({"restart", "Riavvia", "Attende le operazioni in corso", false, !o.Restart, {}});
  menu.push_back({"quit", "Esci", "Arresto sicuro", false, false, {}});
  return menu;
}

Tray::Tray(TrayOptions options) : options_(std::move(options)), menu_(BuildMenu(options_)) {}

void Tray::Click(std::string_view id) {
  const std::function<base::Status()>* action = nullptr;
  if (id == "update") action = &options_.Update;
  if (id == "restart") action = &options_.Restart;
  if (id == "quit") action = &options_.Quit;
  if (action == nullptr || !*action) return;
  if (auto st = (*action)(); !st) menu_.front().title = st.error().What();
}

void Tray::Tick() { menu_.front().title = options_.Status ? options_.Status() : ""; }

void TrayTicks::Tick() {
  std::lock_guard g(mu_);
  if (sink_) sink_();
}

// Hands a test's ticks to the running tray for as long as it runs.
class TrayClockLink {
 public:
  TrayClockLink(TrayTicks* ticks, std::function<void()> sink) : ticks_(ticks) {
    if (ticks_ == nullptr) return;
    std::lock_guard g(ticks_->mu_);
    ticks_->sink_ = std::move(sink);
  }
  ~TrayClockLink() {
    if (ticks_ == nullptr) return;
    std::lock_guard g(ticks_->mu_);
    ticks_->sink_ = nullptr;
  }

 private:
  TrayTicks* ticks_;
};

void RunTray(const base::Context& ctx, const TrayOptions& options, const TrayHost& host) {
  auto log = [&](std::string_view line) {
    if (host.log) return host.log(line);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  Tray tray(options);
  Events events;
  TrayClockLink link(host.ticks, [&events] { events.Tick(); });
  std::stop_callback cancel(ctx.Token(), [&events] { events.Cancel(); });

  // The status title as the icon's menu or the text form shows it; the watcher thread sets it.
  // While the tray is text, the watcher writes every change of the title; while it is an icon, it
  // hands the title to this thread, which serves the icon's connection. Only this thread changes
  // `text`, under `mu`.
  Waker waker;
  std::mutex mu;
  bool text = false;
  const std::vector<MenuEntry> menu = tray.Menu();
  std::string shown = tray.StatusTitle();
  std::optional<std::string> pending;
  auto show = [&](const std::string& title) {
    std::lock_guard g(mu);
    if (text) {
      if (title != shown) log("tray: status \"" + title + "\"");
    } else {
      pending = title;
      waker.Wake();
    }
    shown = title;
  };
  auto toText = [&](const base::Error& why) {
    log("tray: " + why.What() + "; the tray is written here as text");
    std::lock_guard g(mu);
    text = true;
    log("tray: icon \"" + options.Name + " " + options.Version + "\"");
    std::vector<MenuEntry> now = menu;
    now.front().title = shown;
    for (const auto& e : now) log("tray: " + Describe(e, ""));
  };
  auto toIcon = [&] {
    std::lock_guard g(mu);
    text = false;
    pending = shown;
    log("tray: a notification area has appeared; the tray is shown there as an icon");
  };

  std::optional<base::Error> failed;
  auto bus = OpenSessionBus(host.bus);
  std::unique_ptr<internal::StatusItem> item;
  if (!bus) {
    failed = base::Wrap(bus.error(), "no session bus");
  } else if (auto icon = IconPixmap(); !icon) {
    failed = base::Wrap(icon.error(), "tray icon");
  } else {
    auto shownItem = internal::ShowStatusItem(bus->get(), options, menu, std::move(*icon),
                                              [&events](internal::Click c) { events.Push(c); });
    if (shownItem) {
      item = std::move(*shownItem);
    } else {
      failed = shownItem.error();
    }
  }
  if (failed) {
    toText(*failed);
  } else if (auto why = item->Unwatched()) {
    // Text until a notification area appears; the item waits for one on the bus.
    toText(*why);
  }

  std::thread watcher([&] {
    auto open = host.open ? host.open : [](std::string_view a) { return OpenOstrel(a); };
    Watch(tray, events, host.ticks != nullptr, open, show);
  });
  // The icon's connection is served here until the cancellation, in the text form too: a
  // notification area that appears later takes the icon. A bus that goes away or a notification
  // area that refuses the icon leaves the text form for good.
  std::stop_callback wake(ctx.Token(), [&waker] { waker.Wake(); });
  while (item && !ctx.Done()) {
    std::optional<base::Error> lost;
    if (auto s = Pump(bus->get(), waker, std::chrono::steady_clock::time_point::max()); !s) {
      lost = base::Wrap(s.error(), "the session bus went away");
    } else if (auto refused = item->Refusal()) {
      lost = *refused;
    }
    if (lost) {
      item.reset();
      if (text) {
        log("tray: " + lost->What() + "; the tray stays here as text");
      } else {
        toText(*lost);
      }
      break;
    }
    if (text && item->Accepted()) toIcon();
    std::optional<std::string> title;
    {
      std::lock_guard g(mu);
      title.swap(pending);
    }
    if (title) item->SetStatusTitle(*title);
  }
  // Removed once, whoever asked first.
  item.reset();
  if (bus) bus->reset();
  // The text form lasts until the cancellation.
  if (!ctx.Done()) {
    std::mutex wait_mu;
    std::condition_variable_any cv;
    std::unique_lock l(wait_mu);
    ctx.Wait(cv, l, [] { return false; });
  }
  events.Cancel();
  watcher.join();
  if (text) log("tray: removed");
}

std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

base::Status OpenOstrel(std::string_view address) {
  return OpenOstrel(address, [](const platform::Command& cmd) -> base::Status {
    auto child = platform::Child::Start(cmd);
    if (!child) return std::unexpected(child.error());
    // The opener is not waited for; its exit is collected in the background.
    std::thread([c = std::move(*child)]() mutable { (void)c.Wait(); }).detach();
    return {};
  });
}

base::Status OpenOstrel(std::string_view address, const Starter& start) {
  auto parts = base::SplitURL(address);
  if (!parts) return std::unexpected(parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") return {};
  platform::Command cmd;
  cmd.path = FindProgram("xdg-open");
  // Without one on the PATH, starting the usual place fails with a clear "not found".
  if (cmd.path.empty()) cmd.path = "/usr/bin/xdg-open";
  cmd.args = {std::string(address)};
  cmd.env = platform::CurrentEnvironment();
  return start(cmd);
}

}  // namespace desktop
