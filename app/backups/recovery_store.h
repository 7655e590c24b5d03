// The device backup store: a private folder that this process owns through its owner lock file
// for as long as the store stays open.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/platform/owner_lock.h"

namespace app {

namespace testing {
struct Access;
}

inline constexpr std::string_view kErrRecoveryPath = "absolute private recovery store required";
inline constexpr std::string_view kErrRecoveryLink = "recovery store cannot be a link";

class RecoveryStore {
 public:
  // Opens and claims the store in `folder`: an absolute clean path (else kErrRecoveryPath),
  // created when missing, a folder and no link (else kErrRecoveryLink).
  static base::Result<std::unique_ptr<RecoveryStore>> Open(const std::string& folder);
  // Closes the owner lock file, then the folder; the first call only, later ones do nothing.
  base::Status Close();

  // The store folder, confined; open until Close.
  const platform::Root& Root() const { return store_.root; }
  // Serialises the record checks, listings and deletions of every request, and Close.
  std::mutex& Mu() { return mu_; }

 private:
  friend struct testing::Access;
  explicit RecoveryStore(platform::OwnedStore store) : store_(std::move(store)) {}

  std::mutex mu_;
  platform::OwnedStore store_;  // closed under mu_
  bool closed_ = false;         // guarded by mu_
};

}  // namespace app
