// The tray icon on the session bus: a StatusNotifierItem (org.kde.StatusNotifierItem) whose menu
// is a com.canonical.dbusmenu object, registered with the notification area's
// org.kde.StatusNotifierWatcher. Everything runs on the thread that pumps the connection.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/desktop/icon.h"
#include "core/desktop/tray.h"

namespace desktop::internal {

inline constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kItemPath[] = "/StatusNotifierItem";
inline constexpr char kMenuPath[] = "/MenuBar";
inline constexpr char kErrNoWatcher[] =
    "no notification area on the session bus (org.kde.StatusNotifierWatcher has no owner)";

// A click on an entry of the menu: its id, and the address of a server entry.
struct Click {
  std::string id;
  std::string address;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The notification area's refusal of the item, once its answer has come.
  virtual std::optional<base::Error> Refusal() const = 0;
  // Why nothing shows the item: the bus had no notification area when the item was exported and
  // none has appeared since. Empty once one has.
  virtual std::optional<base::Error> Unwatched() const = 0;
  // Whether a notification area has taken the item (it answered a registration without error).
  virtual bool Accepted() const = 0;
  // Shows `title` as the status entry's title.
  virtual void SetStatusTitle(const std::string& title) = 0;
};

// Exports the item with `icon`, the tooltip "Name Version" and `menu` on `bus` and asks the
// notification area to show it; a notification area that appears later, the first one or a
// restarted one, is asked again. Without a notification area the item stays exported and waits
// for one (Unwatched). Clicks on the menu's action and server entries go to `clicked`. Destroying
// the item takes it off the bus.
base::Result<std::unique_ptr<StatusItem>> ShowStatusItem(sd_bus* bus, const TrayOptions& options,
                                                         std::vector<MenuEntry> menu, Pixmap icon,
                                                         std::function<void(Click)> clicked);

}  // namespace desktop::internal
