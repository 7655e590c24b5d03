// The typed runtime credentials that an installation or a presentation activation provisions on a
// panel, and their rules.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/json/write.h"

namespace managerwire {

inline constexpr char kErrTooManyCredentials[] = "too many typed Runtime credentials";
inline constexpr char kErrCredentials[] = "invalid or duplicate typed Runtime credentials";

// At most this many credentials travel in one request.
inline constexpr size_t kMaxCredentials = 128;

struct RuntimeCredential {
  std::string ref;   // the credential reference: the vault record's ID
  std::string type;  // "opcua" or "mysql"
  std::string username;
  std::string password;
  std::string ca;  // left out of the JSON form when empty

  // The JSON form, in field order: "ref", "type", "username", "password" and "ca" when set.
  void Write(json::Writer& w) const;
};

// At most kMaxCredentials entries; unique identifier references, type "opcua" or "mysql",
// bounded texts without NUL, a certificate authority only for "mysql".
base::Status ValidateRuntimeCredentials(const std::vector<RuntimeCredential>& credentials);

// Prints the record with its password masked (test failure messages).
void PrintTo(const RuntimeCredential& credential, std::ostream* os);

}  // namespace managerwire
