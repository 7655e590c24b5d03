// The desktop program's user interface outside the browser: the notification-area icon with its
// Italian menu, and opening an address in the user's browser. The icon is a StatusNotifierItem
// with a com.canonical.dbusmenu menu on the user's session bus (the notification area of KDE,
// Xfce, Cinnamon, GNOME with the AppIndicator extension and others); without a session bus or a
// notification area, the tray is written to standard error as text.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/platform/process.h"

namespace desktop {

// The address offered when the runner knows of none.
inline constexpr char kDefaultOstrel[] = "http://127.0.0.1:8008";

// What the tray shows and does; the functions are called from the menu watcher's thread.
struct TrayOptions {
  std::string Name;     // product name in the tooltip
  std::string Version;  // in the tooltip and the menu
  std::function<std::string()> Status;
  std::function<std::vector<std::string>()> Ostrels;
  std::function<base::Status()> Restart;  // may be empty: entry hidden
  std::function<base::Status()> Update;   // may be empty: entry hidden
  std::function<base::Status()> Quit;     // may be empty: entry shown, click does nothing
};

// One menu entry as the tray shows it.
struct MenuEntry {
  std::string id;  // "status", "version", "servers", "server", "separator", "update", ...
  std::string title;
  std::string tooltip;
  bool disabled = false;
  bool hidden = false;
  std::vector<MenuEntry> submenu;
};

// The menu for `options`, top to bottom, calling Status and Ostrels once.
std::vector<MenuEntry> BuildMenu(const TrayOptions& options);

// The tray's state while it shows: clicks and ticks change the status title.
class Tray {
 public:
  explicit Tray(TrayOptions options);
  const std::vector<MenuEntry>& Menu() const { return menu_; }
  const std::string& StatusTitle() const { return menu_.front().title; }
  // A click on "update", "restart" or "quit": calls the action when present; its error's text
  // becomes the status title.
  void Click(std::string_view id);
  // The 2-second tick: the status title from Status again.
  void Tick();
  const TrayOptions& Options() const { return options_; }

 private:
  TrayOptions options_;
  std::vector<MenuEntry> menu_;
};

// The tray's clock in a test's hand: a tray run with it ticks on Tick() only, never by itself.
class TrayTicks {
 public:
  // One tick of the tray that runs with these ticks; nothing while none runs.
  void Tick();

 private:
  friend class TrayClockLink;
  std::mutex mu_;
  std::function<void()> sink_;
};

// Where the tray shows: by default the user's session bus, a 2-second clock, the browser and
// standard error.
struct TrayHost {
  std::string bus;             // D-Bus address; empty: the user's session bus
  TrayTicks* ticks = nullptr;  // empty: a tick every 2 seconds
  // Opens a server's address when its entry is clicked; empty: OpenOstrel.
  std::function<base::Status(std::string_view)> open;
  // Receives the text form of the tray and the notice that it is used; empty: standard error.
  std::function<void(std::string_view)> log;
};

// Shows the tray until `ctx` is cancelled, then removes it (once) and returns. On a session bus
// with a notification area the icon is registered there and its menu answers clicks; otherwise
// one line says why, and the text form writes the tooltip and menu once, then the status line
// whenever it changes. A notification area that appears later on the bus takes the icon, and one
// more line says so.
void RunTray(const base::Context& ctx, const TrayOptions& options, const TrayHost& host = {});

// Starts a program without waiting for it (tests replace it).
using Starter = std::function<base::Status(const platform::Command&)>;

// Opens an http or https address in the user's default browser through "xdg-open"; other schemes
// open nothing and are no error; an address that does not parse is the parse error.
base::Status OpenOstrel(std::string_view address);
base::Status OpenOstrel(std::string_view address, const Starter& start);

// The absolute path of `name` found on the PATH of this process; "" when none.
std::string FindProgram(std::string_view name);

}  // namespace desktop
