/*
 * Runs desktop peers for tests on a private session bus. PrivateBus starts dbus-daemon and reads
 * its address. A watcher fake and a notification-service fake each open their own connection to
 * that address, export their handlers, and then take their bus name, after which a thread pumps
 * the connection. Handlers run on that thread, append to records under mu_, and wake any test
 * waiting in WaitUntil. Host calls from the test's thread and reads a tray item's properties and
 * menu; ValueText and ReadNode parse the replies.
 */
#include "core/desktop/testing/fakebus.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/desktop/tray.h"

namespace desktoptest {
namespace {

using desktop::BusError;
using desktop::BusFailure;
using desktop::Message;

// Each constant serves both as the bus name taken in Serve and as the interface name given to
// Export.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

// The text of one basic value or a variant holding one.
std::string ValueText(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  // Peek gives 0 at the end of a container, so a read past the last value yields "".
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return "";
  // The variant is entered with the signature peek reported and left afterwards, so the cursor
  // ends past the whole variant.
  if (type == 'v') {
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) return "";
    std::string v = ValueText(m);
    (void)sd_bus_message_exit_container(m);
    return v;
  }
  if (type == 's' || type == 'o') {
    const char* s = nullptr;
    (void)sd_bus_message_read_basic(m, type, &s);
    return s != nullptr ? s : "";
  }
  if (type == 'b') {
    int b = 0;
    (void)sd_bus_message_read_basic(m, 'b', &b);
    return b ? "true" : "false";
  }
  if (type == 'i') {
    int32_t i = 0;
    (void)sd_bus_message_read_basic(m, 'i', &i);
    return std::to_string(i);
  }
  (void)sd_bus_message_skip(m, nullptr);
  return "?";
}

// One (ia{sv}av) of a layout.
int ReadNode(sd_bus_message* m, MenuNode& out) {
  // Enters the struct, reads the id and enters the property dictionary; the three containers
  // opened here are closed in reverse order before returning.
  int r;
  if ((r = sd_bus_message_enter_container(m, 'r', "ia{sv}av")) < 0 ||
      (r = sd_bus_message_read(m, "i", &out.id)) < 0 ||
      (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
    return r;
  }
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0) return r;
    // A key that appears twice keeps its last value.
    out.props[key] = ValueText(m);
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
      (r = sd_bus_message_enter_container(m, 'a', "v")) < 0) {
    return r;
  }
  // Each child is a variant holding a nested node; the recursion goes as deep as the menu.
  while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    out.children.emplace_back();
    if ((r = ReadNode(m, out.children.back())) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
      return r;
    }
  }
  // Closes the children array, then the struct entered at the start; the last exit's result is the
  // return value, not negative on success.
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Calls org.freedesktop.DBus.Properties.Get; the reply's cursor stands before the variant, which
// callers enter or read themselves.
base::Result<Message> GetProperty(sd_bus* bus, const std::string& service, const char* path,
                                  const char* iface, const std::string& property) {
  BusError err;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(bus, service.c_str(), path, "org.freedesktop.DBus.Properties",
                                   "Get", err.get(), &raw, "ss", iface, property.c_str());
  // The failure text names the property and carries the D-Bus error the peer returned.
  if (r < 0) return std::unexpected(BusFailure("Get " + property, r, err.get()));
  return Message(raw);
}

// Connects `bus` to the bus at `address`, or says in `error` why it could not.
void Connect(const std::string& address, desktop::Bus& bus, std::string& error) {
  auto opened = desktop::OpenSessionBus(address);
  if (!opened) {
    error = opened.error().What();
    return;
  }
  bus = std::move(*opened);
}

}  // namespace

PrivateBus::PrivateBus() {
  const std::string program = desktop::FindProgram("dbus-daemon");
  // FindProgram searches PATH and returns "" when no executable is found.
  if (program.empty()) {
    error_ = "dbus-daemon is not installed (scripts/deps)";
    return;
  }
  const std::string config = dir_.Join("bus.conf");
  // The ofstream is a temporary that closes at the end of this statement, so the file is complete
  // before the daemon reads it. The config listens on a socket in the temporary folder,
  // authenticates with EXTERNAL, and lets anyone send, own names and eavesdrop.
  std::ofstream(config) << "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                        << dir_.Join("bus")
                        << "</listen>\n  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                           "  </policy>\n</busconfig>\n";
  platform::Command cmd;
  cmd.path = program;
  // --print-address=1 writes the address to standard output, which the loop below reads from
  // daemon_->output().
  cmd.args = {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"};
  cmd.env = {"PATH=/usr/bin:/bin"};
  auto child = platform::Child::Start(cmd);
  if (!child) {
    error_ = child.error().What();
    return;
  }
  daemon_.emplace(std::move(*child));
  // The daemon prints its address once it listens.
  std::string out;
  // Reads until a newline arrives or kHangGuard (30 s) passes; each poll waits at most 1 s, so the
  // deadline is checked at least once a second.
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{daemon_->output(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(daemon_->output(), buf, sizeof buf);
    // End of output or a read error means the daemon will print nothing more.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // Only a complete line starting "unix:" is accepted; the address is the text before the newline,
  // e.g. "unix:path=…/bus,guid=…" without its "\n". Anything else is reported with what was read.
  if (out.starts_with("unix:") && out.find('\n') != std::string::npos) {
    address_ = out.substr(0, out.find('\n'));
  } else {
    error_ = "dbus-daemon did not start: " + out;
  }
}

BusThread::BusThread(const std::string& address) { Connect(address, bus_, error_); }

BusThread::~BusThread() { Stop(); }

// The slot is kept in slots_; sd-bus keeps the object exported while that slot reference is held.
bool BusThread::Export(const char* path, const char* iface, const sd_bus_vtable* vtable,
                       void* userdata) {
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_add_object_vtable(bus_.get(), &slot, path, iface, vtable, userdata);
  if (r < 0) {
    error_ = BusFailure(std::string("export ") + iface, r).What();
    return false;
  }
  slots_.emplace_back(slot);
  return true;
}

// Does nothing when the connection failed. With flags 0 the request fails if another connection
// already owns the name.
void BusThread::Serve(const char* name) {
  if (!bus_) return;
  if (const int r = sd_bus_request_name(bus_.get(), name, 0); r < 0) {
    error_ = BusFailure(std::string("take the name ") + name, r).What();
    return;
  }
  // Pump is given no deadline, so it returns only on bus activity or a wake from Stop. A pump
  // error is recorded under mu_ and ends the thread.
  thread_ = std::thread([this] {
    while (!stop_) {
      if (auto s = desktop::Pump(bus_.get(), waker_, std::chrono::steady_clock::time_point::max());
          !s) {
        std::lock_guard g(mu_);
        error_ = s.error().What();
        return;
      }
    }
  });
}

void BusThread::Stop() {
  // stop_ is set before the wake, so the woken loop sees it at its next check and exits; join then
  // waits for the last handler.
  stop_ = true;
  waker_.Wake();
  // A second call finds the thread no longer joinable, so both the subclass destructor and
  // ~BusThread may call Stop.
  if (thread_.joinable()) thread_.join();
}

bool BusThread::WaitUntil(const std::function<bool()>& pred) {
  std::unique_lock l(mu_);
  // The predicate runs with mu_ held, so it may read the records directly; the result is its last
  // value after at most kHangGuard.
  return cv_.wait_for(l, kHangGuard, pred);
}

// Handlers call this after releasing mu_.
void BusThread::Notify() { cv_.notify_all(); }

FakeWatcher::FakeWatcher(const std::string& address, bool refuse)
    : BusThread(address), refuse_(refuse) {
  if (!bus()) return;
  // The vtable is static and shared by every instance; each instance passes itself as userdata.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", Register, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0), SD_BUS_VTABLE_END};
  if (!Export("/StatusNotifierWatcher", kWatcher, vtable, this)) return;
  sd_bus_slot* slot = nullptr;
  // Follows every NameOwnerChanged so that items whose name goes away are noticed; Serve comes
  // last, so nothing is served before the vtable and the match are in place.
  const int r = sd_bus_match_signal(bus(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameOwnerChanged", OwnerChanged, this);
  if (r < 0) {
    error_ = BusFailure("follow bus names", r).What();
    return;
  }
  slots_.emplace_back(slot);
  Serve(kWatcher);
}

// Returning sd_bus_error_set's negative result makes sd-bus send the error reply; a refused item
// is not recorded.
int FakeWatcher::Register(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<FakeWatcher*>(userdata);
  const char* service = nullptr;
  int r = sd_bus_message_read(m, "s", &service);
  if (r < 0) return r;
  if (self->refuse_) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "no room in the panel");
  }
  {
    std::lock_guard g(self->mu_);
    // The string is kept as sent; a second registration of the same string adds a second entry and
    // counts towards WaitRegistered.
    self->registered_.emplace_back(service);
  }
  self->Notify();
  return sd_bus_reply_method_return(m, "");
}

int FakeWatcher::OwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeWatcher*>(userdata);
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  // The arguments are the name, the old owner and the new owner. Only a release (empty new owner)
  // counts, and read failures are ignored.
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || *after != '\0') return 0;
  {
    std::lock_guard g(self->mu_);
    const auto& r = self->registered_;
    // Only names that match a registered string exactly are recorded.
    if (std::find(r.begin(), r.end(), name) != r.end()) self->removed_.emplace_back(name);
  }
  self->Notify();
  return 0;
}

std::vector<std::string> FakeWatcher::Registered() {
  std::lock_guard g(mu_);
  return registered_;
}

std::vector<std::string> FakeWatcher::Removed() {
  std::lock_guard g(mu_);
  return removed_;
}

bool FakeWatcher::WaitRegistered(size_t n) {
  return WaitUntil([&] { return registered_.size() >= n; });
}

bool FakeWatcher::WaitRemoved(size_t n) {
  return WaitUntil([&] { return removed_.size() >= n; });
}

FakeNotifications::FakeNotifications(const std::string& address, Answer answer, bool markup)
    : BusThread(address), answer_(answer), markup_(markup) {
  if (!bus()) return;
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CloseNotification", "u", "", OnClose, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetCapabilities", "", "as", Capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ActionInvoked", "us", 0),
      SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
      SD_BUS_VTABLE_END};
  if (Export(kNotificationsPath, kNotifications, vtable, this)) Serve(kNotifications);
}

// The arguments are read in the order of "susss", then the actions array, the hints dict and the
// timeout.
int FakeNotifications::OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeNotifications*>(userdata);
  Notification n;
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  int r = sd_bus_message_read(m, "susss", &app, &n.replaces, &icon, &summary, &body);
  if (r < 0) return r;
  n.app = app;
  n.icon = icon;
  n.summary = summary;
  n.body = body;
  if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0) return r;
  const char* action = nullptr;
  while ((r = sd_bus_message_read_basic(m, 's', &action)) > 0) n.actions.emplace_back(action);
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
      (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
    return r;
  }
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0) return r;
    uint8_t urgency = 0;
    // Only the "urgency" hint is kept, read as a byte from its variant; every other hint is
    // skipped.
    if (std::string_view(key) == "urgency" && sd_bus_message_read(m, "v", "y", &urgency) >= 0) {
      n.urgency = urgency;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
      (r = sd_bus_message_read(m, "i", &n.timeout)) < 0) {
    return r;
  }
  const Answer answer = self->answer_;
  // Example: with kActionAndClosed, the third notification gets id 3, is never added to shown_,
  // and the reply 3 is followed by ActionInvoked(3, "ok") and NotificationClosed(3, 2).
  const bool closes = answer == Answer::kActionAndClosed || answer == Answer::kClosed;
  uint32_t id = 0;
  {
    std::lock_guard g(self->mu_);
    // Ids start at 1 and rise by one per notification, under the lock.
    id = self->next_++;
    self->received_.push_back(std::move(n));
    if (!closes) self->shown_.insert(id);
  }
  self->Notify();
  // The reply goes out before the signals on the same connection, so the caller has the id before
  // any signal that names it.
  if ((r = sd_bus_reply_method_return(m, "u", id)) < 0) return r;
  if (answer == Answer::kActionAndClosed || answer == Answer::kAction) {
    (void)sd_bus_emit_signal(self->bus(), kNotificationsPath, kNotifications, "ActionInvoked", "us",
                             id, "ok");
  }
  if (closes) {
    // Reason 2: dismissed by the user.
    (void)sd_bus_emit_signal(self->bus(), kNotificationsPath, kNotifications, "NotificationClosed",
                             "uu", id, 2u);
  }
  // Returns 1 because the reply has already been sent.
  return 1;
}

int FakeNotifications::OnClose(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<FakeNotifications*>(userdata);
  uint32_t id = 0;
  int r = sd_bus_message_read(m, "u", &id);
  if (r < 0) return r;
  bool shown = false;
  {
    std::lock_guard g(self->mu_);
    // Every call is recorded, including ones for unknown or already closed ids.
    self->close_calls_.push_back(id);
    shown = self->shown_.erase(id) > 0;
  }
  self->Notify();
  // One that is gone already is answered with an error, as the service's protocol says.
  if (!shown)
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "no such notification");
  if ((r = sd_bus_reply_method_return(m, "")) < 0) return r;
  // Reason 3: closed by CloseNotification.
  (void)sd_bus_emit_signal(self->bus(), kNotificationsPath, kNotifications, "NotificationClosed",
                           "uu", id, 3u);
  return 1;
}

int FakeNotifications::Capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
  if (static_cast<FakeNotifications*>(userdata)->markup_) {
    // The "as" reply is given as an element count followed by that many strings.
    return sd_bus_reply_method_return(m, "as", 3, "actions", "body", "body-markup");
  }
  return sd_bus_reply_method_return(m, "as", 2, "actions", "body");
}

std::vector<Notification> FakeNotifications::Received() {
  std::lock_guard g(mu_);
  return received_;
}

bool FakeNotifications::WaitReceived(size_t n) {
  return WaitUntil([&] { return received_.size() >= n; });
}

std::vector<uint32_t> FakeNotifications::CloseCalls() {
  std::lock_guard g(mu_);
  return close_calls_;
}

bool FakeNotifications::WaitClosed(size_t n) {
  return WaitUntil([&] { return close_calls_.size() >= n; });
}

std::vector<uint32_t> FakeNotifications::Shown() {
  std::lock_guard g(mu_);
  // Ids come from the set, so they are in ascending order.
  return {shown_.begin(), shown_.end()};
}

Host::Host(const std::string& address) { Connect(address, bus_, error_); }

// Reads any property of the item at /StatusNotifierItem as text; non-basic values give "?".
base::Result<std::string> Host::Text(const std::string& service, const std::string& property) {
  auto m = GetProperty(bus_.get(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                       property);
  if (!m) return std::unexpected(m.error());
  return ValueText(m->get());
}

base::Result<std::string> Host::ToolTipTitle(const std::string& service) {
  auto m = GetProperty(bus_.get(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                       "ToolTip");
  if (!m) return std::unexpected(m.error());
  const char *icon = nullptr, *title = nullptr, *text = nullptr;
  int r;
  // ToolTip is a variant holding (icon name, pixmaps, title, text); the pixmaps are skipped.
  if ((r = sd_bus_message_enter_container(m->get(), 'v', "(sa(iiay)ss)")) < 0 ||
      (r = sd_bus_message_enter_container(m->get(), 'r', "sa(iiay)ss")) < 0 ||
      (r = sd_bus_message_read(m->get(), "s", &icon)) < 0 ||
      (r = sd_bus_message_skip(m->get(), "a(iiay)")) < 0 ||
      (r = sd_bus_message_read(m->get(), "ss", &title, &text)) < 0) {
    return std::unexpected(BusFailure("ToolTip", r));
  }
  // The title is copied out before `m` releases the reply that holds it.
  return std::string(title);
}

base::Result<std::vector<desktop::Pixmap>> Host::IconPixmap(const std::string& service) {
  auto m = GetProperty(bus_.get(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                       "IconPixmap");
  if (!m) return std::unexpected(m.error());
  std::vector<desktop::Pixmap> out;
  int r;
  if ((r = sd_bus_message_enter_container(m->get(), 'v', "a(iiay)")) < 0 ||
      (r = sd_bus_message_enter_container(m->get(), 'a', "(iiay)")) < 0) {
    return std::unexpected(BusFailure("IconPixmap", r));
  }
  // Each struct is width, height and bytes; the loop ends with r at 0 after the last struct.
  while ((r = sd_bus_message_enter_container(m->get(), 'r', "iiay")) > 0) {
    desktop::Pixmap p;
    const void* data = nullptr;
    size_t size = 0;
    if ((r = sd_bus_message_read(m->get(), "ii", &p.width, &p.height)) < 0 ||
        (r = sd_bus_message_read_array(m->get(), 'y', &data, &size)) < 0 ||
        (r = sd_bus_message_exit_container(m->get())) < 0) {
      // Breaking with r negative sends the error to the check after the loop.
      break;
    }
    // The bytes are copied because `data` points into the reply.
    p.argb.assign(static_cast<const char*>(data), size);
    out.push_back(std::move(p));
  }
  if (r < 0) return std::unexpected(BusFailure("IconPixmap", r));
  return out;
}

base::Result<std::string> Host::MenuPath(const std::string& service) {
  auto menu =
      GetProperty(bus_.get(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  if (!menu) return std::unexpected(menu.error());
  return ValueText(menu->get());
}

// GetLayout is called with parent 0 (the root), depth -1 (every level) and an empty property list
// (count 0). The revision in the reply is read and dropped.
base::Result<MenuNode> Host::Layout(const std::string& service) {
  auto menu = MenuPath(service);
  if (!menu) return std::unexpected(menu.error());
  const std::string& path = *menu;
  BusError err;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus_.get(), service.c_str(), path.c_str(), "com.canonical.dbusmenu",
                             "GetLayout", err.get(), &raw, "iias", 0, -1, 0);
  if (r < 0) return std::unexpected(BusFailure("GetLayout", r, err.get()));
  Message reply(raw);
  uint32_t revision = 0;
  MenuNode root;
  if ((r = sd_bus_message_read(reply.get(), "u", &revision)) < 0 ||
      (r = ReadNode(reply.get(), root)) < 0) {
    return std::unexpected(BusFailure("GetLayout", r));
  }
  return root;
}

// Sends Event(id, "clicked", a variant holding "", timestamp 0); the reply is not kept.
base::Status Host::Click(const std::string& service, int32_t id) {
  auto menu = MenuPath(service);
  if (!menu) return std::unexpected(menu.error());
  BusError err;
  const int r =
      sd_bus_call_method(bus_.get(), service.c_str(), menu->c_str(), "com.canonical.dbusmenu",
                         "Event", err.get(), nullptr, "isvu", id, "clicked", "s", "", 0u);
  if (r < 0) return std::unexpected(BusFailure("Event", r, err.get()));
  return {};
}

base::Result<bool> Host::HasOwner(const std::string& name) {
  BusError err;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", err.get(), &raw, "s",
                             name.c_str());
  if (r < 0) return std::unexpected(BusFailure("NameHasOwner", r, err.get()));
  Message reply(raw);
  int owned = 0;
  if ((r = sd_bus_message_read(reply.get(), "b", &owned)) < 0) {
    return std::unexpected(BusFailure("NameHasOwner", r));
  }
  return owned != 0;
}

// Searches depth-first, the node before its children, and returns the first match. An empty
// `label` matches the first node without a "label", because Prop gives "" when a key is missing.
const MenuNode* FindLabel(const MenuNode& root, const std::string& label) {
  if (root.Prop("label") == label) return &root;
  for (const MenuNode& c : root.children) {
    if (const MenuNode* found = FindLabel(c, label)) return found;
  }
  return nullptr;
}

}  // namespace desktoptest
