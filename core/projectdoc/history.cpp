/*
 * Builds the history form of a project document from its authoring form. Top-level members outside
 * a fixed list are dropped, then each profile, connection and recipe storage entry is cut to its
 * own list. KeepOnly does every cut; it leaves non-objects alone, so entries that are not objects
 * pass through unchanged.
 */
#include "core/projectdoc/history.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/projectdoc/authoring.h"

namespace projectdoc {

namespace {

// Removes from the object every member not named in `keep`.
void KeepOnly(json::Value& v, std::initializer_list<std::string_view> keep) {
  if (!v.IsObject()) return;
  // Names are gathered first and erased afterwards, so the object is not changed while its members
  // are iterated; they are copied so they outlive the erasures.
  std::vector<std::string> drop;
  for (const json::Member& m : v.Obj()) {
    bool kept = false;
    // Exact byte match against each kept name, with no prefix match or case folding.
    for (std::string_view k : keep) kept = kept || m.Key() == k;
    if (!kept) drop.emplace_back(m.Key());
  }
  for (const std::string& k : drop) v.Obj().Erase(k);
}

}  // namespace

void keepHistoryFields(json::Value& doc) {
  KeepOnly(doc, {"formatVersion",
                 "id",
                 "runtimeProjectId",
                 "name",
                 "description",
                 "appearance",
                 "build",
                 "builderComponents",
                 "iconLibrary",
                 "lines",
                 "machines",
                 "connections",
                 "profiles",
                 "recipeStorage",
                 "systemLocalization",
                 "contentLocalization",
                 "permissions",
                 "commissioning",
                 "toolchain",
                 "createdAt"});
}

json::Value History(const json::Value& doc) {
  json::Value d = Authoring(doc);
  // An authoring form that is not an object is returned as it is.
  if (!d.IsObject()) return d;
  keepHistoryFields(d);
  if (json::Value* profiles = d.Find("profiles"); profiles && profiles->IsArray()) {
    for (json::Value& p : profiles->Arr()) {
      KeepOnly(p, {"id", "name", "transport", "host", "sshPort", "sshUser", "hostFingerprint",
                   "nativeConfigPath", "runtimePlatform", "lines", "machines", "allLines",
                   "allMachines"});
    }
  }
  if (json::Value* connections = d.Find("connections"); connections && connections->IsArray()) {
    for (json::Value& c : connections->Arr()) {
      KeepOnly(c, {"id", "name", "endpointUrl", "securityMode", "securityPolicy", "username"});
    }
  }
  // recipeStorage is an object whose every member value is one storage entry to cut.
  if (json::Value* storage = d.Find("recipeStorage"); storage && storage->IsObject()) {
    for (json::Member& m : storage->Obj())
      KeepOnly(m.value, {"mode", "host", "port", "database", "username"});
  }
  return d;
}

}  // namespace projectdoc
