/*
 * Checks and writes a connection's communication settings by walking the one field table, so the
 * check and the JSON object share its key order and ranges.
 */
#include "core/opcua/communication.h"

#include <string>

namespace opcua {

base::Status Connection::ValidateCommunication() const {
  if (!communication) return {};
  for (const CommunicationField& f : kCommunicationFields) {
    const std::optional<int64_t>& v = (*communication).*f.field;
    // Both bounds are inclusive, and an absent setting is skipped.
    if (v && (*v < f.min || *v > f.max)) {
      return base::Fail("connection communication." + std::string(f.key) + " is outside " +
                        std::to_string(f.min) + ".." + std::to_string(f.max));
    }
  }
  return {};
}

void WriteCommunication(json::Writer& w, const Communication& c) {
  w.BeginObject();
  for (const CommunicationField& f : kCommunicationFields) {
    if (const std::optional<int64_t>& v = c.*f.field) w.FieldInt(f.key, *v);
  }
  w.EndObject();
}

}  // namespace opcua
