// Polling for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True as soon as `done()` is, false when it is still false after `limit`.
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport
