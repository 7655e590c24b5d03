// Removed members of recreated arrays of structures. Until their records are compared with the
// configuration, no record is accepted: the list stays as the draft sent it, and no reference is
// covered by a removed member.
#include "core/authoring/context.h"

namespace authoring {

base::Status validationContext::arrayMemberExpectations(json::Value&, const pathView&, int64_t) {
  return {};
}

const json::Value* validationContext::expectedArrayReference(const validationContext*,
                                                             std::string_view) {
  return nullptr;
}

}  // namespace authoring
