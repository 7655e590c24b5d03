#include "app/services/api/options.h"

#include "vo/release_key.h"

namespace app {

// An empty configured key falls back to the built-in vo key.
std::string_view Options::ReleaseKeyPEM() const {
  return ReleasePublicKey.empty() ? std::string_view(vo::kReleasePublicKey) : ReleasePublicKey;
}

}  // namespace app
