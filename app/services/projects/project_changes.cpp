/*
 * Reads two views of a project document: each profile's credential reference keyed by profile id,
 * and the identity a runtime uses. A missing or mistyped member yields an empty result instead of
 * an error.
 */
#include "app/services/projects/project_changes.h"

#include "core/json/member.h"

namespace app {

json::Value credentialRefs(const json::Value& project) {
  json::Value refs = json::Value::NewObject();
  const json::Value* profiles = json::MemberOf(&project, "profiles");
  if (!profiles || !profiles->IsArray()) return refs;
  for (const json::Value& profile : profiles->Arr()) {
    const json::Value* ref = json::MemberOf(&profile, "credentialRef");
    refs.Obj().Set(json::TextMember(profile, "id"), ref ? *ref : json::Value());
  }
  return refs;
}

std::string_view runtimeIdentity(const json::Value& project) {
  std::string_view runtime = json::TextMember(project, "runtimeProjectId");
  // An empty or non-text runtime id falls back to the document's own "id".
  return runtime.empty() ? json::TextMember(project, "id") : runtime;
}

}  // namespace app
