// The desktop program's error box: a critical desktop notification of the freedesktop
// notification service (org.freedesktop.Notifications) on the user's session bus, with the error
// icon and one "OK" action, which every Linux desktop shows without a toolkit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"

namespace desktop {

inline constexpr char kNotificationsName[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
// How long the program waits for the user to dismiss the box before it ends anyway, leaving the
// box on screen.
inline constexpr std::chrono::seconds kErrorBoxWait{120};

struct ErrorBoxHost {
  std::string bus;                                 // D-Bus address; empty: the user's session bus
  std::chrono::milliseconds wait = kErrorBoxWait;  // from the call on
};

// Shows `message` under `title`, never to expire by itself, and waits until the user dismisses
// it (its action or its closing), `host.wait` passes or `ctx` ends. The box is closed after its
// action or when `ctx` ends, unless the service has closed it already; when `host.wait` passes
// it stays on screen for the user to dismiss. Shows nothing when `ctx` has ended before the
// call. Fails, showing nothing, without a session bus or a notification service, or when a text
// is not UTF-8; fails, the box left on screen, when the wait itself fails.
base::Status ShowErrorBox(const base::Context& ctx, std::string_view title,
                          std::string_view message, const ErrorBoxHost& host = {});

}  // namespace desktop
