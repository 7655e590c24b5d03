// The user's D-Bus session bus through sd-bus (libsystemd): connecting, and one thread's loop
// over a connection that another thread or a cancellation can wake. An sd-bus connection is
// used by one thread only.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/file.h"

namespace desktop {

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error that frees itself.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&e); }
  sd_bus_error* get() { return &e; }
};

// Connects to the bus at `address` ("unix:path=..."), or to the user's session bus as sd-bus
// finds it (DBUS_SESSION_BUS_ADDRESS, else the bus of XDG_RUNTIME_DIR) when it is empty.
base::Result<Bus> OpenSessionBus(const std::string& address);

// A failure of an sd-bus call: `what`, then the bus error's message when it has one, else the
// text of the negative errno `r`.
base::Error BusFailure(std::string_view what, int r, const sd_bus_error* error = nullptr);

// Wakes a thread that waits in Pump; safe from any thread and from a stop callback.
class Waker {
 public:
  Waker();
  void Wake();
  int fd() const { return fd_.fd(); }
  // Takes the pending wake-ups.
  void Drain();

 private:
  platform::File fd_;
};

// One step of a connection's loop: handles one queued message, or when there is none waits
// until one arrives, `waker` wakes or `until` passes. The failure of a connection that is gone,
// or of a waker without its descriptor.
base::Status Pump(sd_bus* bus, Waker& waker, std::chrono::steady_clock::time_point until);

}  // namespace desktop
