/*
 * Builds the editable form of a project document. Authoring deep-copies the input, and AuthoringOf
 * edits the value it is given and returns it. Top-level members maintained elsewhere are erased
 * first. Then, for each machine whose config options carry a non-null "configuration", DropManaged
 * filters the "signals" and "commands" arrays against the builder's managed id lists and erases
 * those lists, and the generated "hmi" sections are removed.
 */
#include "core/projectdoc/authoring.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/projectdoc/internal/detail.h"

namespace projectdoc {

namespace {

// Yields the member only when it is an object. A null input passes straight through, so lookups
// like ObjectMember(ObjectMember(...)) chain without checks.
json::Value* ObjectMember(json::Value* v, std::string_view key) {
  json::Value* m = v ? v->Find(key) : nullptr;
  return m && m->IsObject() ? m : nullptr;
}

// Drops from config[list] the elements whose id the builder lists under `managed`, and the
// builder's list itself.
void DropManaged(json::Value& config, json::Value* builder, std::string_view list,
                 std::string_view managed) {
  // Without a builder or without the list, ids is null, the skip set stays empty and every element
  // is kept.
  json::Value ids = builder && builder->Find(managed) ? *builder->Find(managed) : json::Value();
  std::unordered_set<std::string_view> skip;
  if (ids.IsArray()) {
    for (const json::Value& id : ids.Arr()) {
      // Non-text ids in the managed list are ignored, so 3 in ["s1",3] drops nothing.
      if (id.IsString()) skip.insert(id.Str());
    }
  }
  json::Value* items = config.Find(list);
  if (items && items->IsArray()) {
    json::Value kept = json::Value::NewArray(items->Arr().size());
    for (const json::Value& e : items->Arr()) {
      const json::Value* id = detail::TextId(&e);
      // An element with no text id is compared as the empty text. A managed list containing ""
      // therefore drops every element that lacks a text id, including non-objects.
      if (!skip.contains(id ? id->Str() : std::string_view())) kept.Arr().push_back(e);
    }
    *items = std::move(kept);
  }
  // The list is erased even when it was not an array, or when no element matched.
  if (builder) builder->Obj().Erase(managed);
}

}  // namespace

json::Value Authoring(const json::Value& doc) { return AuthoringOf(doc.Clone()); }

json::Value AuthoringOf(json::Value doc) {
  if (!doc.IsObject()) return doc;
  for (const char* key :
       {"revision", "updatedAt", "editor", "location", "toolchainLock", "mediaAssets"}) {
    doc.Obj().Erase(key);
  }
  json::Value* machines = doc.Find("machines");
  if (!machines || !machines->IsArray()) return doc;
  for (json::Value& machine : machines->Arr()) {
    json::Value* config = ObjectMember(&machine, "config");
    json::Value* options = ObjectMember(config, "options");
    json::Value* configuration = options ? options->Find("configuration") : nullptr;
    // With a null or absent configuration the machine stays whole: the builder's lists, the
    // managed elements and the hmi sections all remain.
    if (!configuration || configuration->IsNull()) continue;
    json::Value* builder =
        ObjectMember(ObjectMember(config, "privateOptions"), "configurationBuilder");
    // config is non-null here, because configuration was found through it.
    DropManaged(*config, builder, "signals", "managedSignalIds");
    DropManaged(*config, builder, "commands", "managedCommandIds");
    if (json::Value* hmi = ObjectMember(options, "hmi")) {
      for (const char* key : {"manuals", "parameters", "sensors"}) hmi->Obj().Erase(key);
    }
  }
  return doc;
}

}  // namespace projectdoc
