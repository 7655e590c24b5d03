#include "core/managerwire/credential.h"

namespace managerwire {

json::Value RuntimeCredential::ToJSON() const {
  json::Value v = json::Value::NewObject(5);
  if (!ca.empty()) v.Obj().Set("ca", json::Value::String(ca));
  v.Obj().Set("password", json::Value::String(password));
  v.Obj().Set("ref", json::Value::String(ref));
  v.Obj().Set("type", json::Value::String(type));
  v.Obj().Set("username", json::Value::String(username));
  return v;
}

}  // namespace managerwire
