// Polling for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True as soon as `done()` is, false when it is still false after `limit`. The limit only keeps a
// fault from hanging the test: it is far beyond what a busy machine takes.
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport
