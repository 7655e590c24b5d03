// The typed runtime credential that a Manager request hands to a panel.
#pragma once

#include <string>

#include "core/json/value.h"

namespace managerwire {

struct RuntimeCredential {
  std::string ref;   // the credential reference: the vault record's ID
  std::string type;  // "opcua" or "mysql"
  std::string username;
  std::string password;
  std::string ca;  // left out of the JSON form when empty

  // The JSON form: "ref", "type", "username", "password" and "ca" when set.
  json::Value ToJSON() const;
};

}  // namespace managerwire
