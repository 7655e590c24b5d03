// A private session bus for tests with the desktop's peers on it: a notification-area watcher, a
// notification service, and the host's side that reads and clicks a tray icon. Each fake serves
// its own connection on a thread of its own; their records are read under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/desktop/icon.h"
#include "core/desktop/sessionbus.h"
#include "core/platform/process.h"
#include "tests/support/tempdir.h"

namespace desktoptest {

inline constexpr std::chrono::seconds kHangGuard{30};

// dbus-daemon with a configuration of its own (a socket in a temporary folder, no activation,
// everything allowed), ended with the object.
class PrivateBus {
 public:
  PrivateBus();
  // "unix:path=..."; empty when the daemon could not start (then error() says why).
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  testsupport::TempDir dir_;
  std::optional<platform::Child> daemon_;
  std::string address_, error_;
};

// A connection served on its own thread until the object ends.
class BusThread {
 public:
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;
  virtual ~BusThread();
  const std::string& error() const { return error_; }

 protected:
  explicit BusThread(const std::string& address);
  // Exports `vtable` at `path`; false (and error()) on failure.
  bool Export(const char* path, const char* iface, const sd_bus_vtable* vtable, void* userdata);
  // Takes the bus name `name` and starts serving; the subclass exports its objects before.
  void Serve(const char* name);
  // Ends serving; every subclass calls it first when it ends, before its members go.
  void Stop();
  sd_bus* bus() { return bus_.get(); }
  // Waits until `pred` holds under the lock, at most kHangGuard.
  bool WaitUntil(const std::function<bool()>& pred);
  void Notify();

  std::mutex mu_;
  std::string error_;
  std::vector<desktop::Slot> slots_;

 private:
  desktop::Bus bus_;
  desktop::Waker waker_;
  std::condition_variable cv_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// org.kde.StatusNotifierWatcher: records the items that register and those whose bus name
// goes away afterwards. With `refuse`, every registration is answered with an error.
class FakeWatcher : public BusThread {
 public:
  explicit FakeWatcher(const std::string& address, bool refuse = false);
  ~FakeWatcher() override { Stop(); }
  std::vector<std::string> Registered();
  std::vector<std::string> Removed();
  // Waits until `n` items have registered / gone away.
  bool WaitRegistered(size_t n);
  bool WaitRemoved(size_t n);

 private:
  static int Register(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
  bool refuse_;
  std::vector<std::string> registered_, removed_;
};

// One notification as the service received it.
struct Notification {
  std::string app;
  uint32_t replaces = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  int urgency = -1;  // the "urgency" hint, -1 when absent
  int32_t timeout = 0;
};

// How the fake notification service answers a notification at once, as a user and a daemon
// would: the "ok" action then its closing (a daemon that removes a box whose action was chosen),
// the action alone (one that leaves the box on screen), the closing alone (the user closed it),
// or nothing (the box stays until the program closes it).
enum class Answer { kActionAndClosed, kAction, kClosed, kNothing };

// org.freedesktop.Notifications: records every notification and every CloseNotification call;
// answers each notification as `answer` says. With `markup` it says that it reads bodies as
// markup. The ids it gives are 1, 2, ...
class FakeNotifications : public BusThread {
 public:
  explicit FakeNotifications(const std::string& address, Answer answer = Answer::kActionAndClosed,
                             bool markup = false);
  ~FakeNotifications() override { Stop(); }
  std::vector<Notification> Received();
  bool WaitReceived(size_t n);
  // The ids that CloseNotification was called with, in order.
  std::vector<uint32_t> CloseCalls();
  // Waits until CloseNotification has been called `n` times: a caller that gave up waiting for
  // the answer may return before the service has seen the call.
  bool WaitClosed(size_t n);
  // The ids of notifications still on screen.
  std::vector<uint32_t> Shown();

 private:
  static int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnClose(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int Capabilities(sd_bus_message* m, void* userdata, sd_bus_error* error);
  Answer answer_;
  bool markup_;
  uint32_t next_ = 1;
  std::vector<Notification> received_;
  std::vector<uint32_t> close_calls_;
  std::set<uint32_t> shown_;
};

// One entry of a menu as GetLayout gives it; property values as text ("true"/"false" for
// booleans).
struct MenuNode {
  int32_t id = 0;
  std::map<std::string, std::string> props;
  std::vector<MenuNode> children;
  std::string Prop(const std::string& key) const {
    auto it = props.find(key);
    return it == props.end() ? "" : it->second;
  }
};

// The notification area's side, called from the test's thread.
class Host {
 public:
  explicit Host(const std::string& address);
  const std::string& error() const { return error_; }
  base::Result<std::string> Text(const std::string& service, const std::string& property);
  // The ToolTip's title.
  base::Result<std::string> ToolTipTitle(const std::string& service);
  base::Result<std::vector<desktop::Pixmap>> IconPixmap(const std::string& service);
  base::Result<MenuNode> Layout(const std::string& service);
  // Sends the menu event "clicked" for the entry `id`.
  base::Status Click(const std::string& service, int32_t id);
  // Whether some connection owns the bus name `name`.
  base::Result<bool> HasOwner(const std::string& name);

 private:
  base::Result<std::string> MenuPath(const std::string& service);
  desktop::Bus bus_;
  std::string error_;
};

// The entry of `root`'s tree whose "label" is `label`; nullptr when none.
const MenuNode* FindLabel(const MenuNode& root, const std::string& label);

}  // namespace desktoptest
