/*
 * Puts a tray icon and its menu on an sd-bus connection as two exported objects, both served by
 * one Item. The constructor flattens the menu into nodes_, whose ids are their indexes. Show
 * exports the objects, follows the watcher's name owner, takes a bus name and registers
 * asynchronously. The Registered and WatcherChanged callbacks record the outcome in refusal_,
 * accepted_ and unwatched_. Menu calls read nodes_, and clicks go out through clicked_. Every
 * callback runs inside sd_bus_process on the pumping thread.
 */
#include "core/desktop/internal/statusnotifier.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

#include "core/desktop/sessionbus.h"

namespace desktop::internal {
namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
// Returned for unknown entry ids and property names.
constexpr char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";

using Prop = std::variant<std::string, bool>;
using Props = std::vector<std::pair<std::string, Prop>>;

// One entry of the exported menu; the root (id 0) has no entry.
struct Node {
  // Equal to the node's index in nodes_; Find relies on this.
  int32_t id = 0;
  // Points into Item::menu_ or an entry's submenu, so those vectors must not be resized after
  // construction.
  const MenuEntry* entry = nullptr;
  // Indexes into nodes_, in menu order.
  std::vector<size_t> children;
};

// A menu label: "_" marks the access key there, so a plain one is written twice.
std::string Label(std::string_view title) {
  // For example, "a_b" becomes "a__b", so the underscore shows and marks no key.
  std::string out;
  for (char c : title) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

Props PropsOf(const Node& n) {
  // The root is told to show its children as a submenu, which hosts open as the menu.
  if (n.entry == nullptr) return {{"children-display", std::string("submenu")}};
  const MenuEntry& e = *n.entry;
  // An entry is a separator by its id alone; its title, tooltip and state other than hidden are
  // not sent.
  if (e.id == "separator") return {{"type", std::string("separator")}, {"visible", !e.hidden}};
  // The menu protocol has no tooltip; its libraries carry one in the accessible description.
  Props p = {{"label", Label(e.title)}, {"enabled", !e.disabled}, {"visible", !e.hidden}};
  if (!e.tooltip.empty()) p.emplace_back("accessible-desc", e.tooltip);
  if (!e.submenu.empty()) p.emplace_back("children-display", std::string("submenu"));
  return p;
}

// Each value goes in a variant with its own signature; a bool is passed as an int 0 or 1.
int AppendProp(sd_bus_message* m, const std::string& key, const Prop& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    return sd_bus_message_append(m, "{sv}", key.c_str(), "s", s->c_str());
  }
  return sd_bus_message_append(m, "{sv}", key.c_str(), "b", std::get<bool>(value) ? 1 : 0);
}

// The properties of `n` that `names` asks for (all when it is empty), as a{sv}.
int AppendProps(sd_bus_message* m, const Node& n, const std::vector<std::string>& names) {
  // Requested names that an entry lacks are skipped, so the dict can be empty.
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  for (const auto& [key, value] : PropsOf(n)) {
    if (!names.empty() && std::find(names.begin(), names.end(), key) == names.end()) continue;
    if ((r = AppendProp(m, key, value)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// Appends to `out`; the loop ends when read_basic returns 0 at the end of the array.
int ReadStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* s = nullptr;
  while ((r = sd_bus_message_read_basic(m, 's', &s)) > 0) out.emplace_back(s);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Shared by every item in the process. For example, pid 4242's first item takes
// "org.kde.StatusNotifierItem-4242-1".
std::atomic<int> next_item{1};

class Item final : public StatusItem {
 public:
  Item(sd_bus* bus, const TrayOptions& options, std::vector<MenuEntry> menu, Pixmap icon,
       std::function<void(Click)> clicked)
      : bus_(bus),
        tooltip_(options.Name + " " + options.Version),
        title_(options.Name),
        menu_(std::move(menu)),
        icon_(std::move(icon)),
        clicked_(std::move(clicked)) {
    // The root comes first, at id 0. For example, entries A (with submenu s1, s2) and B give ids
    // A=1, s1=2, s2=3, B=4.
    nodes_.push_back({0, nullptr, {}});
    for (const MenuEntry& e : menu_) {
      const size_t parent = Add(e);
      nodes_[0].children.push_back(parent);
      // Only one level of submenu is added; a submenu's own submenu gets no nodes.
      for (const MenuEntry& s : e.submenu) {
        const size_t child = Add(s);
        nodes_[parent].children.push_back(child);
      }
    }
  }

  // The slots go before the flush, so no vtable or match callback can reach this object.
  // registration_ is released only after the body, as members are destroyed.
  ~Item() override {
    // Releasing the name is what tells the notification area that the icon is gone.
    if (!service_.empty()) (void)sd_bus_release_name(bus_, service_.c_str());
    slots_.clear();
    (void)sd_bus_flush(bus_);
  }

  base::Status Show() {
    int r;
    // The tables are static and shared by all items; `this` is passed as userdata when exporting,
    // and each handler casts it back.
    static const sd_bus_vtable item_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("WindowId", "i", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconName", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("OverlayIconName", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", ItemProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionIconName", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", ItemProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AttentionMovieName", "s", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ItemIsMenu", "b", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Menu", "o", ItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("ContextMenu", "ii", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Activate", "ii", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Scroll", "is", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
        SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable menu_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Version", "u", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", MenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", GetGroupProperties,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetProperty", "is", "v", GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Event", "isvu", "", Event, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("AboutToShow", "i", "b", AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", AboutToShowGroup,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END};
    // Each slot is owned at once, so a later failure leaves the exported parts to the destructor.
    sd_bus_slot* slot = nullptr;
    if ((r = sd_bus_add_object_vtable(bus_, &slot, kItemPath, kItemInterface, item_vtable, this)) <
        0) {
      return std::unexpected(BusFailure("export the tray icon", r));
    }
    slots_.emplace_back(slot);
    if ((r = sd_bus_add_object_vtable(bus_, &slot, kMenuPath, kMenuInterface, menu_vtable, this)) <
        0) {
      return std::unexpected(BusFailure("export the tray menu", r));
    }
    slots_.emplace_back(slot);
    // A notification area that starts later (a panel started after this program, or restarted)
    // is asked then. The match comes before the question below, so no start is missed.
    const std::string match =
        std::string(
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
        kWatcherName + "'";
    // The arg0 filter limits the match to owner changes of the watcher's name.
    if ((r = sd_bus_add_match(bus_, &slot, match.c_str(), WatcherChanged, this)) < 0) {
      return std::unexpected(BusFailure("follow the notification area", r));
    }
    slots_.emplace_back(slot);
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                             std::to_string(next_item++);
    // Flags 0 request the name without queueing or replacing.
    if ((r = sd_bus_request_name(bus_, name.c_str(), 0)) < 0) {
      return std::unexpected(BusFailure("take the bus name " + name, r));
    }
    // Set only after the name is taken, so the destructor releases only a name that is held.
    service_ = name;

    BusError err;
    sd_bus_message* raw = nullptr;
    // A blocking call: the thread waits here for the bus daemon's answer.
    r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", err.get(), &raw, "s",
                           kWatcherName);
    Message reply(raw);
    // No owner is not a failure: the item stays exported, and WatcherChanged clears unwatched_
    // when a watcher appears.
    if (r < 0 && sd_bus_error_has_name(err.get(), "org.freedesktop.DBus.Error.NameHasNoOwner")) {
      unwatched_ = base::Fail(base::Code::kUnavailable, kErrNoWatcher).error();
      return {};
    }
    if (r < 0) return std::unexpected(BusFailure("ask for the notification area", r, err.get()));
    const char* owner = nullptr;
    if ((r = sd_bus_message_read(reply.get(), "s", &owner)) < 0) {
      return std::unexpected(BusFailure("ask for the notification area", r));
    }
    // Recorded so that WatcherChanged can skip a NameOwnerChanged for this same owner that was
    // queued before the answer arrived.
    watcher_ = owner;
    return Register();
  }

  std::optional<base::Error> Refusal() const override { return refusal_; }
  std::optional<base::Error> Unwatched() const override { return unwatched_; }
  bool Accepted() const override { return accepted_; }

  void SetStatusTitle(const std::string& title) override {
    // The status entry is the first top-level entry. Nothing is sent when there is no menu or the
    // title is unchanged.
    if (menu_.empty() || menu_.front().title == title) return;
    menu_.front().title = title;
    // The node's entry points at menu_.front(), so PropsOf already sees the new title.
    const Node& status = nodes_[nodes_[0].children.front()];
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(bus_, &raw, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated") <
        0) {
      return;
    }
    Message m(raw);
    // One changed entry carrying only its label, then an empty removed-properties array. After it,
    // revision_ is raised and LayoutUpdated names the status entry as parent.
    if (sd_bus_message_open_container(m.get(), 'a', "(ia{sv})") < 0 ||
        sd_bus_message_open_container(m.get(), 'r', "ia{sv}") < 0 ||
        sd_bus_message_append(m.get(), "i", status.id) < 0 ||
        AppendProps(m.get(), status, {"label"}) < 0 ||
        sd_bus_message_close_container(m.get()) < 0 ||
        sd_bus_message_close_container(m.get()) < 0 ||
        sd_bus_message_append(m.get(), "a(ias)", 0) < 0) {
      return;
    }
    (void)sd_bus_send(bus_, m.get(), nullptr);
    // Hosts that only follow the layout read it again.
    ++revision_;
    (void)sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_,
                             status.id);
  }

 private:
  size_t Add(const MenuEntry& e) {
    // The id is the index the node is about to take.
    nodes_.push_back({static_cast<int32_t>(nodes_.size()), &e, {}});
    return nodes_.size() - 1;
  }

  const Node* Find(int32_t id) const {
    // Negative or past-the-end ids give null; id 0 is the root.
    return id >= 0 && size_t(id) < nodes_.size() ? &nodes_[size_t(id)] : nullptr;
  }

  base::Status Register() {
    sd_bus_slot* slot = nullptr;
    // Asynchronous: the answer arrives in Registered during a later Pump.
    const int r = sd_bus_call_method_async(bus_, &slot, kWatcherName, "/StatusNotifierWatcher",
                                           kWatcherName, "RegisterStatusNotifierItem", Registered,
                                           this, "s", service_.c_str());
    if (r < 0) return std::unexpected(BusFailure("register the tray icon", r));
    // Replacing the slot drops the earlier pending call, so only the latest registration's answer
    // reaches Registered.
    registration_.reset(slot);
    return {};
  }

  // Writes (id, properties, children as variants). A depth of 0 writes no children, a positive
  // depth limits the levels, and a negative depth writes all. For example, depth 1 from the root
  // gives the top-level entries with empty child arrays.
  int AppendLayout(sd_bus_message* m, const Node& n, int32_t depth,
                   const std::vector<std::string>& names) const {
    int r;
    if ((r = sd_bus_message_open_container(m, 'r', "ia{sv}av")) < 0 ||
        (r = sd_bus_message_append(m, "i", n.id)) < 0 || (r = AppendProps(m, n, names)) < 0 ||
        (r = sd_bus_message_open_container(m, 'a', "v")) < 0) {
      return r;
    }
    if (depth != 0) {
      for (size_t c : n.children) {
        if ((r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0 ||
            (r = AppendLayout(m, nodes_[c], depth > 0 ? depth - 1 : -1, names)) < 0 ||
            (r = sd_bus_message_close_container(m)) < 0) {
          return r;
        }
      }
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_close_container(m);
  }

  // A click on the entry `id`; false when there is no such entry.
  bool Clicked(int32_t id) {
    // The root and unknown action entries count as existing and are accepted silently.
    const Node* n = Find(id);
    if (n == nullptr) return false;
    if (n->entry == nullptr) return true;
    const MenuEntry& e = *n->entry;
    // Only these ids reach the callback. A server entry sends its title as the address.
    if (e.id == "update" || e.id == "restart" || e.id == "quit") clicked_({e.id, ""});
    if (e.id == "server") clicked_({e.id, e.title});
    return true;
  }

  // The activation methods get empty replies so the host's call succeeds; ItemIsMenu tells hosts
  // to open the menu instead.
  static int Ignore(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }

  static int ItemProperty(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", "vorn-ostrel");
    if (p == "Title") return sd_bus_message_append(reply, "s", self->title_.c_str());
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "IconPixmap") return self->AppendIcon(reply);
    // This must come after IconPixmap, which also ends in "Pixmap"; every other pixmap is an empty
    // array.
    if (p.ends_with("Pixmap")) return sd_bus_message_append(reply, "a(iiay)", 0);
    if (p == "ToolTip") {
      int r;
      // No icon name and no pixmaps, the title "Name Version", and no description.
      if ((r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss")) < 0 ||
          (r = sd_bus_message_append(reply, "sa(iiay)ss", "", 0, self->tooltip_.c_str(), "")) < 0) {
        return r;
      }
      return sd_bus_message_close_container(reply);
    }
    return sd_bus_message_append(reply, "s", "");  // the names of icons, movies and themes
  }

  int AppendIcon(sd_bus_message* m) const {
    int r;
    // One pixmap, whose width, height and argb bytes are sent as stored.
    if ((r = sd_bus_message_open_container(m, 'a', "(iiay)")) < 0 ||
        (r = sd_bus_message_open_container(m, 'r', "iiay")) < 0 ||
        (r = sd_bus_message_append(m, "ii", icon_.width, icon_.height)) < 0 ||
        (r = sd_bus_message_append_array(m, 'y', icon_.argb.data(), icon_.argb.size())) < 0 ||
        (r = sd_bus_message_close_container(m)) < 0) {
      return r;
    }
    return sd_bus_message_close_container(m);
  }

  static int MenuProperty(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string_view p = property;
    // The last line answers IconThemePath with an empty string array.
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);
  }

  static int GetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    int32_t parent = 0, depth = 0;
    std::vector<std::string> names;
    int r;
    // The arguments are parent id, recursion depth and property names.
    if ((r = sd_bus_message_read(m, "ii", &parent, &depth)) < 0 ||
        (r = ReadStrings(m, names)) < 0) {
      return r;
    }
    const Node* n = self->Find(parent);
    if (n == nullptr) return sd_bus_error_setf(error, kInvalidArgs, "no menu entry %d", parent);
    sd_bus_message* raw = nullptr;
    // The reply is built by hand for the recursive layout; its first field is revision_, as raised
    // by SetStatusTitle.
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    Message reply(raw);
    if ((r = sd_bus_message_append(reply.get(), "u", self->revision_)) < 0 ||
        (r = self->AppendLayout(reply.get(), *n, depth, names)) < 0) {
      return r;
    }
    // A null bus sends on the bus the message belongs to.
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }

  static int GetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    const void* ids = nullptr;
    size_t bytes = 0;
    std::vector<std::string> names;
    int r;
    if ((r = sd_bus_message_read_array(m, 'i', &ids, &bytes)) < 0 ||
        (r = ReadStrings(m, names)) < 0) {
      return r;
    }
    // Trailing bytes that do not fill an int are dropped.
    std::vector<int32_t> wanted(bytes / sizeof(int32_t));
    if (bytes > 0) std::memcpy(wanted.data(), ids, wanted.size() * sizeof(int32_t));
    // An empty id list means every node, the root included.
    if (wanted.empty()) {
      for (const Node& n : self->nodes_) wanted.push_back(n.id);
    }
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    Message reply(raw);
    if ((r = sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})")) < 0) return r;
    for (int32_t id : wanted) {
      const Node* n = self->Find(id);
      // Unknown ids are left out here, unlike GetLayout and GetProperty, which fail on them.
      if (n == nullptr) continue;
      if ((r = sd_bus_message_open_container(reply.get(), 'r', "ia{sv}")) < 0 ||
          (r = sd_bus_message_append(reply.get(), "i", id)) < 0 ||
          (r = AppendProps(reply.get(), *n, names)) < 0 ||
          (r = sd_bus_message_close_container(reply.get())) < 0) {
        return r;
      }
    }
    if ((r = sd_bus_message_close_container(reply.get())) < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }

  static int GetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const Node* n = self->Find(id);
    if (n == nullptr) return sd_bus_error_setf(error, kInvalidArgs, "no menu entry %d", id);
    // Names an entry lacks fail, for example "label" on a separator.
    for (const auto& [key, value] : PropsOf(*n)) {
      if (key != name) continue;
      if (const auto* s = std::get_if<std::string>(&value)) {
        return sd_bus_reply_method_return(m, "v", "s", s->c_str());
      }
      return sd_bus_reply_method_return(m, "v", "b", std::get<bool>(value) ? 1 : 0);
    }
    return sd_bus_error_setf(error, kInvalidArgs, "no property %s", name);
  }

  static int Event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    int32_t id = 0;
    const char* kind = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &kind);
    if (r < 0) return r;
    if (self->Find(id) == nullptr) {
      return sd_bus_error_setf(error, kInvalidArgs, "no menu entry %d", id);
    }
    // Answer first: the action may end the tray.
    if ((r = sd_bus_reply_method_return(m, "")) < 0) return r;
    // Only "clicked" acts; other event kinds are acknowledged and ignored.
    if (std::string_view(kind) == "clicked") self->Clicked(id);
    // A positive return after replying keeps sd-bus from sending another reply.
    return 1;
  }

  static int EventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    std::vector<int32_t> clicks, unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      int32_t id = 0;
      const char* kind = nullptr;
      // Each event's data and timestamp are skipped.
      if ((r = sd_bus_message_read(m, "is", &id, &kind)) < 0 ||
          (r = sd_bus_message_skip(m, "vu")) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
      }
      if (self->Find(id) == nullptr) {
        unknown.push_back(id);
      } else if (std::string_view(kind) == "clicked") {
        clicks.push_back(id);
      }
    }
    if (r < 0) return r;
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
    Message reply(raw);
    // The reply lists unknown ids and is sent before any click runs, as Event does. For example,
    // (1 clicked), (99 clicked), (2 hovered) answers [99], then clicks 1.
    if ((r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(),
                                         unknown.size() * sizeof(int32_t))) < 0 ||
        (r = sd_bus_send(nullptr, reply.get(), nullptr)) < 0) {
      return r;
    }
    for (int32_t id : clicks) self->Clicked(id);
    return 1;
  }

  static int AboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
    // False: the host need not refresh, since changes are signalled.
    return sd_bus_reply_method_return(m, "b", 0);
  }

  static int AboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    // Both arrays are empty: no updates needed and no id errors.
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }

  static int Registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    if (const sd_bus_error* e = sd_bus_message_get_error(reply); e != nullptr) {
      // The bus error's message is used when present; -EIO gives the text only otherwise.
      // accepted_ is never cleared here.
      self->refusal_ = BusFailure("the notification area refused the tray icon", -EIO, e);
    } else {
      self->accepted_ = true;
    }
    return 1;
  }

  static int WatcherChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    // The arguments are the name, the old owner and the new owner; an empty new owner means the
    // watcher is gone.
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || after == nullptr) return 0;
    // A change that happened before the item asked who owns the name is already known.
    if (self->watcher_ == after) return 0;
    self->watcher_ = after;
    // An answer still awaited from a notification area that has gone is no refusal.
    if (*after == '\0') self->registration_.reset();
    // Registration needs the bus name, so it waits until Show has taken one.
    if (*after == '\0' || self->service_.empty()) return 0;
    self->unwatched_.reset();
    // A failure to send the registration is kept as a refusal.
    if (auto s = self->Register(); !s) self->refusal_ = s.error();
    return 0;
  }

  sd_bus* bus_;
  std::string tooltip_;
  std::string title_;
  // Owns the entries that the nodes point at.
  std::vector<MenuEntry> menu_;
  std::vector<Node> nodes_;
  Pixmap icon_;
  std::function<void(Click)> clicked_;
  // Empty until Show takes the name.
  std::string service_;
  // Starts at 1, is raised by SetStatusTitle, and is sent with each layout.
  uint32_t revision_ = 1;
  // The two exported objects and the owner match.
  std::vector<Slot> slots_;
  // Only the pending registration call.
  Slot registration_;
  std::string watcher_;  // the unique name that owns the watcher's name; empty: none
  std::optional<base::Error> refusal_;
  std::optional<base::Error> unwatched_;
  bool accepted_ = false;
};

}  // namespace

// The heap keeps the Item's address fixed, as the bus holds it as userdata. When Show fails, the
// Item is destroyed, which undoes what it exported.
base::Result<std::unique_ptr<StatusItem>> ShowStatusItem(sd_bus* bus, const TrayOptions& options,
                                                         std::vector<MenuEntry> menu, Pixmap icon,
                                                         std::function<void(Click)> clicked) {
  auto item =
      std::make_unique<Item>(bus, options, std::move(menu), std::move(icon), std::move(clicked));
  if (auto s = item->Show(); !s) return std::unexpected(s.error());
  return std::unique_ptr<StatusItem>(std::move(item));
}

}  // namespace desktop::internal
