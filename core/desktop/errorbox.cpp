#include "core/desktop/errorbox.h"

#include <cstdint>
#include <set>

#include "core/desktop/sessionbus.h"

namespace desktop {
namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr uint8_t kCritical = 2;
// Each call to the service; closing the box on the way out waits less.
constexpr auto kCallLimit = std::chrono::seconds(25);
constexpr auto kCloseLimit = std::chrono::seconds(5);

// What the service said of its notifications: ours is known only once Notify has answered.
struct Answers {
  std::set<uint32_t> invoked;  // an action was chosen
  std::set<uint32_t> closed;   // gone from the screen
};

int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* answers = static_cast<Answers*>(userdata);
  uint32_t id = 0;
  if (sd_bus_message_is_signal(m, kInterface, "ActionInvoked") &&
      sd_bus_message_read(m, "u", &id) >= 0) {
    answers->invoked.insert(id);
  } else if (sd_bus_message_is_signal(m, kInterface, "NotificationClosed") &&
             sd_bus_message_read(m, "u", &id) >= 0) {
    answers->closed.insert(id);
  }
  return 0;
}

// Takes the notification `id` off the screen. A failure changes nothing for the caller: the
// service may have closed it meanwhile, and the program ends either way.
void Close(sd_bus* bus, uint32_t id) {
  (void)sd_bus_set_method_call_timeout(
      bus, std::chrono::duration_cast<std::chrono::microseconds>(kCloseLimit).count());
  (void)sd_bus_call_method(bus, kNotificationsName, kNotificationsPath, kInterface,
                           "CloseNotification", nullptr, nullptr, "u", id);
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
  // A stop that came first leaves nothing to dismiss: a box shown now would only flash.
  if (ctx.Done()) return {};
  const auto until = std::chrono::steady_clock::now() + host.wait;
  auto bus = OpenSessionBus(host.bus);
  if (!bus) return std::unexpected(bus.error());
  (void)sd_bus_set_method_call_timeout(
      bus->get(), std::chrono::duration_cast<std::chrono::microseconds>(kCallLimit).count());
  // The answer may come before Notify's reply is read: listen first.
  Answers answers;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(bus->get(), &slot, kNotificationsName, kNotificationsPath, kInterface,
                              nullptr, OnSignal, &answers);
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
  auto answered = [&] { return answers.invoked.contains(id) || answers.closed.contains(id); };
  base::Status waited;
  while (waited && !answered() && !ctx.Done() && std::chrono::steady_clock::now() < until) {
    waited = Pump(bus->get(), waker, until);
  }
  // What the service has already sent is read first: an "OK" taken as the bound passed still
  // counts, and a box it has closed itself is left alone.
  while (!answers.closed.contains(id) && sd_bus_process(bus->get(), nullptr) > 0) {
  }
  // The box goes only once it has been answered or the program is told to stop. When the bound
  // passes, or the wait itself fails, it may be the only report of the error and nobody may have
  // read it yet: it stays for the user to dismiss, and the program ends without it.
  if (!answers.closed.contains(id) && (answers.invoked.contains(id) || ctx.Done())) {
    Close(bus->get(), id);
  }
  return waited;
}

}  // namespace desktop
