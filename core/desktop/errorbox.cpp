#include "core/desktop/errorbox.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/desktop/sessionbus.h"

namespace desktop {
namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr uint8_t kCritical = 2;

// The notifications that were dismissed: ours is known only once Notify has answered.
struct Dismissed {
  std::set<uint32_t> ids;
};

int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  uint32_t id = 0;
  if ((sd_bus_message_is_signal(m, kInterface, "ActionInvoked") ||
       sd_bus_message_is_signal(m, kInterface, "NotificationClosed")) &&
      sd_bus_message_read(m, "u", &id) >= 0) {
    static_cast<Dismissed*>(userdata)->ids.insert(id);
  }
  return 0;
}

// Whether the service reads the body as markup, where "&", "<" and ">" must be escaped.
bool Markup(sd_bus* bus) {
  BusError err;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, kNotificationsName, kNotificationsPath, kInterface, "GetCapabilities",
                         err.get(), &raw, "") < 0) {
    return false;
  }
  Message reply(raw);
  if (sd_bus_message_enter_container(reply.get(), 'a', "s") < 0) return false;
  const char* cap = nullptr;
  while (sd_bus_message_read_basic(reply.get(), 's', &cap) > 0) {
    if (std::string_view(cap) == "body-markup") return true;
  }
  return false;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

base::Status ShowErrorBox(const base::Context& ctx, std::string_view title,
                          std::string_view message, const ErrorBoxHost& host) {
  const auto until = std::chrono::steady_clock::now() + host.wait;
  auto bus = OpenSessionBus(host.bus);
  if (!bus) return std::unexpected(bus.error());
  // Every call to the service ends within the wait too.
  const auto call_limit = std::min<std::chrono::microseconds>(host.wait, std::chrono::seconds(25));
  (void)sd_bus_set_method_call_timeout(bus->get(), std::max<int64_t>(call_limit.count(), 1));
  // The answer may come before Notify's reply is read: listen first.
  Dismissed dismissed;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(bus->get(), &slot, kNotificationsName, kNotificationsPath, kInterface,
                              nullptr, OnSignal, &dismissed);
  if (r < 0) return std::unexpected(BusFailure("follow the notification service", r));
  Slot match(slot);

  const std::string t(title);
  const std::string body = Markup(bus->get()) ? Escaped(message) : std::string(message);
  sd_bus_message* raw = nullptr;
  if ((r = sd_bus_message_new_method_call(bus->get(), &raw, kNotificationsName, kNotificationsPath,
                                          kInterface, "Notify")) < 0) {
    return std::unexpected(BusFailure("notify", r));
  }
  Message call(raw);
  // Application, no notification replaced, the error icon, title and text, the one action, the
  // critical urgency, and no expiry of its own.
  if ((r = sd_bus_message_append(call.get(), "susssas", t.c_str(), 0u, "dialog-error", t.c_str(),
                                 body.c_str(), 2, "ok", "OK")) < 0 ||
      (r = sd_bus_message_append(call.get(), "a{sv}", 1, "urgency", "y", kCritical)) < 0 ||
      (r = sd_bus_message_append(call.get(), "i", 0)) < 0) {
    return std::unexpected(BusFailure("notify", r));
  }
  BusError err;
  r = sd_bus_call(bus->get(), call.get(), 0, err.get(), &raw);
  if (r < 0) return std::unexpected(BusFailure("notify", r, err.get()));
  Message reply(raw);
  uint32_t id = 0;
  if ((r = sd_bus_message_read(reply.get(), "u", &id)) < 0) {
    return std::unexpected(BusFailure("notify", r));
  }

  Waker waker;
  std::stop_callback wake(ctx.Token(), [&waker] { waker.Wake(); });
  while (!dismissed.ids.contains(id) && !ctx.Done() && std::chrono::steady_clock::now() < until) {
    if (auto s = Pump(bus->get(), waker, until); !s) return s;
  }
  return {};
}

}  // namespace desktop
